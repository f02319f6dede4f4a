/*
 * Serves a bank sign-in page on a loopback listener and turns the browser's return into a
 * BankLinkOutcome. The page carries the link token and a state value in its script, opens Plaid,
 * and then moves the browser to /plaid-done with the results and that state in the query. The
 * request handler in wait_for_bank_link checks host, path and state in that order before
 * query_param reads the results.
 */
#include "features/servicing/bank_link.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/text.hpp"
#include "core/url.hpp"

namespace vantrel::features::servicing {

namespace {

constexpr std::string_view kPlaidScript = "https://cdn.plaid.com/link/v2/stable/link-initialize.js";

// Success and exit both lead to /plaid-done. If Plaid's script did not load, the page only changes
// its own text, so the wait goes on and a reload can still work. `account_id` is filled only when
// exactly one account came back; with two it is empty.
std::string bank_link_page(std::string_view link_token, std::string_view state) {
  // This is a format string: braces meant for the script are doubled, and only {0}, {1} and {2}
  // are filled in. The state and token land inside quoted script strings, hence their escaping.
  const std::string script = fmt::format(
      "<script src=\"{0}\"></script>\n"
      "<script>\n"
      "(function () {{\n"
      "  var state = \"{1}\";\n"
      "  var token = \"{2}\";\n"
      "  function finish(params) {{\n"
      "    params.set(\"state\", state);\n"
      "    location.replace(\"/plaid-done?\" + params.toString());\n"
      "  }}\n"
      "  function failed(message) {{\n"
      "    var params = new URLSearchParams();\n"
      "    params.set(\"error\", message || \"\");\n"
      "    finish(params);\n"
      "  }}\n"
      "  if (typeof Plaid === \"undefined\") {{\n"
      "    document.getElementById(\"t\").textContent = \"Could not reach Plaid\";\n"
      "    document.getElementById(\"d\").textContent = \"The bank connection screen did not load. Check this "
      "machine's network and try again.\";\n"
      "    return;\n"
      "  }}\n"
      "  var handler = Plaid.create({{\n"
      "    token: token,\n"
      "    onSuccess: function (publicToken, metadata) {{\n"
      "      var params = new URLSearchParams();\n"
      "      var institution = (metadata && metadata.institution) || {{}};\n"
      "      var accounts = (metadata && metadata.accounts) || [];\n"
      "      params.set(\"public_token\", publicToken || \"\");\n"
      "      params.set(\"completed\", \"true\");\n"
      "      params.set(\"institution_id\", institution.institution_id || \"\");\n"
      "      params.set(\"institution_name\", institution.name || \"\");\n"
      "      params.set(\"account_id\", accounts.length === 1 ? (accounts[0].id || \"\") : \"\");\n"
      "      finish(params);\n"
      "    }},\n"
      "    onExit: function (error) {{\n"
      "      failed(error && error.display_message ? error.display_message : \"\");\n"
      "    }}\n"
      "  }});\n"
      "  handler.open();\n"
      "}})();\n"
      "</script>",
      kPlaidScript, api::escape_script_string(state), api::escape_script_string(link_token));
  return api::hand_back_page_html("Opening Plaid", "Complete the Plaid window to connect your bank to Vantrel.",
                                  script);
}

net::LoopbackReply html(int status, std::string body) {
  return net::LoopbackReply{status, std::string(api::kHtmlContentType), std::move(body)};
}

}  // namespace

std::string bank_link_state() {
  return api::make_nonce();
}

std::string query_param(std::string_view query, std::string_view key) {
  while (true) {
    const auto amp = query.find('&');
    // Without a further "&" this takes the rest of the query, so the last piece needs no code of
    // its own. For "error=a+b&state=x" and the key "state", the first piece fails the name test,
    // ten characters are removed and "x" is found next.
    const std::string_view piece = query.substr(0, amp);
    const auto eq = piece.find('=');
    // A piece without "=" is passed over, so a bare "completed" does not count as given.
    if (eq != std::string_view::npos && piece.substr(0, eq) == key) {
      std::string value = form_decode(piece.substr(eq + 1));
      if (text::first_invalid_utf8(value) == std::string::npos) return value;
    }
    if (amp == std::string_view::npos) return {};
    query.remove_prefix(amp + 1);
  }
}

BankLinkOutcome wait_for_bank_link(std::unique_ptr<api::HandBackListener> listener, std::string link_token,
                                   std::string state, api::SteadyNow now) {
  const std::string page = bank_link_page(link_token, state);
  // The port is part of the match, so "localhost" without it is refused.
  const std::string own_host = fmt::format("127.0.0.1:{}", listener->port());
  const std::string own_name = fmt::format("localhost:{}", listener->port());
  using Step = api::HandBackStep<BankLinkOutcome>;
  // The result for a wait that runs out; `completed` keeps its default of false.
  BankLinkOutcome timed_out;
  timed_out.error = "The bank login tab never came back — link again when ready.";
  // Each step pairs a reply with an optional outcome: nullopt keeps the listener serving, a value
  // ends the wait. The handler holds the page, state and host names by reference, which works
  // because serve blocks while they are in scope.
  return listener->serve<BankLinkOutcome>(
      [&](const net::LoopbackRequest& request) -> Step {
        // A page on another site that resolves its own name to 127.0.0.1 gets nothing from here.
        const auto host = request.headers.find("Host");
        if (!host || (*host != own_host && *host != own_name)) {
          return {{403, "text/plain; charset=UTF-8", "forbidden"}, std::nullopt};
        }
        // With the slashes at the end removed, "/plaid-done/" matches too, and "/" becomes empty,
        // which is why an empty path gets the page.
        std::string_view path = request.path;
        while (!path.empty() && path.back() == '/') path.remove_suffix(1);
        if (path.empty()) return {html(200, page), std::nullopt};
        if (path != "/plaid-done") return {{404, "text/plain; charset=UTF-8", "not found"}, std::nullopt};

        // Tested before any result is read, so a tab left over from an earlier link, carrying
        // another state, gets this reply and the current wait goes on.
        if (query_param(request.query, "state") != state) {
          return {html(403, api::hand_back_response("Ignored", "That bank login did not come from this app.",
                                                    std::nullopt)),
                  std::nullopt};
        }
        BankLinkOutcome outcome;
        outcome.public_token = query_param(request.query, "public_token");
        // Either sign is enough, so a completed outcome can have an empty public_token.
        if (!outcome.public_token.empty() || query_param(request.query, "completed") == "true") {
          outcome.completed = true;
          outcome.institution_id = query_param(request.query, "institution_id");
          outcome.institution_name = query_param(request.query, "institution_name");
          outcome.account_id = query_param(request.query, "account_id");
          return {html(200, api::hand_back_response(
                                "Bank sign-in complete",
                                "Return to Vantrel to finish connecting your bank. You can close this tab.",
                                std::nullopt)),
                  std::move(outcome)};
        }
        outcome.error = query_param(request.query, "error");
        // The page sends an empty error when Plaid closes without a message, so this sentence
        // keeps a failed outcome from having no text. Such a close ends the wait too.
        if (outcome.error.empty()) outcome.error = "The bank login was closed before a connection was made.";
        return {html(200, api::hand_back_response("No bank connected",
                                                  "You can close this tab and link again whenever you are ready.",
                                                  std::nullopt)),
                std::move(outcome)};
      },
      std::move(timed_out), kBankLinkWait, std::move(now));
}

Result<Json> plaid_connection_request(shell::App& app, api::Method method, std::string_view suffix,
                                      std::optional<Json> body) {
  // The suffix is already encoded by the caller: it becomes the path as it stands.
  const Route path(std::string("v1/accounting/plaid-connections").append(suffix), std::nullopt);
  return api::relay_data(app, method, path, std::move(body));
}

}  // namespace vantrel::features::servicing
