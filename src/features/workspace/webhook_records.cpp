/*
 * Turns the text of a webhook answer into a typed record: each public reader only picks the record
 * type, and one shared template parses the envelope and strips it.
 */
#include "features/workspace/webhook_records.hpp"

#include "records/envelopes.hpp"

namespace vantrel::features::workspace {

namespace {

template <class T>
Result<T> read_enveloped(std::string_view answer) {
  auto envelope = records::from_text<records::Data<T>>(answer);
  if (!envelope) return fail(std::move(envelope.error().message));
  // The envelope is local, so its data is moved out rather than copied.
  return std::move(envelope->data);
}

}  // namespace

Result<AppWebhookDesk> read_webhook_desk(std::string_view answer) {
  return read_enveloped<AppWebhookDesk>(answer);
}
Result<AppWebhook> read_webhook(std::string_view answer) {
  return read_enveloped<AppWebhook>(answer);
}
Result<IssuedWebhook> read_issued_webhook(std::string_view answer) {
  return read_enveloped<IssuedWebhook>(answer);
}
Result<DeliveryRows> read_delivery_rows(std::string_view answer) {
  return read_enveloped<DeliveryRows>(answer);
}

}  // namespace vantrel::features::workspace
