// One view per kind of window; the page address's fragment, read as query parameters, says which.
import { invoke, listen, tw } from "./bridge.js";

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  Object.assign(node, props);
  for (const child of children) node.append(child);
  return node;
}

// The line under every view where a command's failure sentence is shown to the user.
function failureLine() {
  const line = el("p", { className: "failure", role: "alert" });
  return {
    node: line,
    show(sentence) {
      line.textContent = String(sentence);
    },
    clear() {
      line.textContent = "";
    },
  };
}

function titleBar(title, failure) {
  const drag = el("div", { className: "titlebar-drag" }, el("span", { className: "titlebar-title", textContent: title }));
  const button = (label, text, action) => {
    const b = el("button", { className: "titlebar-button", title: label, textContent: text });
    b.setAttribute("aria-label", label);
    b.addEventListener("click", () => action().catch(failure.show));
    return b;
  };
  drag.addEventListener("mousedown", (event) => {
    if (event.button === 0 && event.detail === 1) tw.window.startDragging().catch(failure.show);
  });
  drag.addEventListener("dblclick", () => tw.window.toggleMaximize().catch(failure.show));
  return el(
    "header",
    { className: "titlebar" },
    drag,
    button("Minimise", "–", () => tw.window.minimize()),
    button("Maximise", "□", () => tw.window.toggleMaximize()),
    button("Close", "×", () => tw.window.close()),
  );
}

function mainView(root) {
  const failure = failureLine();
  const snapshot = el("pre", { className: "snapshot", textContent: "Loading the session…" });
  const show = (state) => {
    snapshot.textContent = JSON.stringify(state, null, 2);
    document.body.dataset.signedIn = state && state.signedIn ? "yes" : "no";
  };
  listen("tw:state", show);
  invoke("get_state")
    .then((state) => {
      show(state);
      document.body.dataset.stateAnswered = "yes";
    })
    .catch((sentence) => {
      snapshot.textContent = "";
      failure.show(sentence);
      document.body.dataset.stateAnswered = "failed";
    });

  const email = el("input", { type: "email", name: "email", placeholder: "E-mail", autocomplete: "username" });
  const password = el("input", { type: "password", name: "password", placeholder: "Password" });
  const submit = el("button", { type: "submit", textContent: "Sign in" });
  const form = el("form", { className: "sign-in" }, el("h2", { textContent: "Sign in" }), email, password, submit);
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    failure.clear();
    submit.disabled = true;
    try {
      await tw.signIn(email.value, password.value);
    } catch (sentence) {
      failure.show(sentence);
    } finally {
      submit.disabled = false;
    }
  });

  root.append(
    titleBar("Vantrel", failure),
    el("main", { className: "content" }, form, el("section", { className: "session" }, el("h2", { textContent: "Session" }), snapshot)),
    failure.node,
  );
}

function bannerView(root, params) {
  const failure = failureLine();
  const label = params.get("label") || "";
  const close = el("button", { className: "banner-close", textContent: "×", title: "Dismiss" });
  close.addEventListener("click", () => tw.closeAppWindow(label).catch(failure.show));
  root.append(
    el(
      "div",
      { className: "banner" },
      el("strong", { textContent: params.get("title") || "" }),
      el("p", { textContent: params.get("body") || "" }),
      close,
      failure.node,
    ),
  );
  // The banner shows itself once it has drawn, and goes by itself unless it is sticky.
  requestAnimationFrame(() => tw.revealNotificationBanner(label).catch(failure.show));
  if (params.get("sticky") !== "1") setTimeout(() => tw.closeAppWindow(label).catch(() => {}), 8000);
}

function placeholderView(root, title, detail) {
  const failure = failureLine();
  root.append(
    titleBar(title, failure),
    el("main", { className: "content placeholder" }, el("h2", { textContent: title }), el("p", { textContent: detail })),
    failure.node,
  );
}

export function renderView(root, fragment) {
  const params = new URLSearchParams(fragment.replace(/^#/, ""));
  const kind = params.get("window");
  root.replaceChildren();
  // The popup and the banners are transparent windows: only what the view draws shows.
  document.documentElement.classList.toggle("see-through", kind === "banner" || kind === "ulo-popup");
  switch (kind) {
    case null:
      return mainView(root);
    case "banner":
      return bannerView(root, params);
    case "comms-panel":
      return placeholderView(root, "Communications", "Conversations appear here.");
    case "ulo-popup":
      return placeholderView(root, "Ulo", "The assistant appears here.");
    case "native-phone":
      return placeholderView(root, "Phone", "The phone appears here.");
    case "record":
      return placeholderView(root, `Record ${params.get("kind") || ""} ${params.get("id") || ""}`.trim(), "The record appears here.");
    case "board":
      return placeholderView(root, `Board ${params.get("id") || ""}`.trim(), "The board appears here.");
    default:
      return placeholderView(root, kind, "This page appears here.");
  }
}
