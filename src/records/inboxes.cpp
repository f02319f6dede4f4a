/*
 * Turns an inbox as read from the platform into the filled form the interface gets, where absent
 * texts and lists become empty ones. The input is taken by value so that its lists can be moved
 * out.
 */
#include "records/inboxes.hpp"

#include "core/text.hpp"

namespace vantrel::records {
namespace {

std::string trimmed(const std::optional<std::string>& s) {
  return s ? std::string(text::trim_white_space(*s)) : std::string();
}

}  // namespace

AppInboxView app_inbox_from_wire(AppInbox inbox) {
  AppInboxView view;
  view.medium = trimmed(inbox.medium);
  if (view.medium.empty()) view.medium = "internal";
  view.accountIdentifier = trimmed(inbox.accountIdentifier);
  // Moved as they came, neither trimmed nor filtered.
  if (inbox.ownerAccountIds) view.ownerAccountIds = std::move(*inbox.ownerAccountIds);
  if (inbox.members) {
    for (const auto& m : *inbox.members) {
      AppInboxMemberView member{trimmed(m.accountId), text::trimmed_or_none(m.displayName),
                                text::trimmed_or_none(m.addedAt)};
      // Tested after trimming, so an id of blanks drops the member just as an absent one does.
      if (!member.accountId.empty()) view.members.push_back(std::move(member));
    }
  }
  return view;
}

}  // namespace vantrel::records

VANTREL_RECORD_INSTANTIATE(vantrel::records::AppInboxMember)
VANTREL_RECORD_INSTANTIATE(vantrel::records::AppInbox)
VANTREL_RECORD_INSTANTIATE(vantrel::records::AppInboxMemberView)
VANTREL_RECORD_INSTANTIATE(vantrel::records::AppInboxView)
