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

// The label the front end gives the window of each view; the shell's window commands name
// windows by it.
function labelPart(text) {
  return String(text).toLowerCase().replace(/[^a-z0-9-]/g, "-");
}

export function ownLabel(params) {
  const kind = params.get("window");
  switch (kind) {
    case null:
      return "main";
    case "banner":
      return params.get("label") || "";
    case "comms-panel":
    case "ulo-popup":
    case "native-phone":
      return kind;
    case "record":
      return `record-${labelPart(params.get("kind") || "")}-${labelPart(params.get("id") || "")}`;
    case "board":
      return `board-${labelPart(params.get("id") || "")}`;
    default:
      return `page-${labelPart(kind)}`;
  }
}

// Moves the window with the mouse while the button is held, through the shell's follow-the-mouse
// command: used where the window system's own move cannot be started.
function followMouse(label, grab, failure) {
  let pending = false;
  const move = () => {
    if (pending) return;
    pending = true;
    tw.dragWindowToCursor(label, grab.x, grab.y)
      .catch(failure.show)
      .finally(() => (pending = false));
  };
  const stop = () => {
    window.removeEventListener("mousemove", move);
    window.removeEventListener("mouseup", stop);
  };
  window.addEventListener("mousemove", move);
  window.addEventListener("mouseup", stop);
}

function titleBar(title, failure, label) {
  const drag = el("div", { className: "titlebar-drag" }, el("span", { className: "titlebar-title", textContent: title }));
  const button = (name, text, action) => {
    const b = el("button", { className: "titlebar-button", title: name, textContent: text });
    b.setAttribute("aria-label", name);
    b.addEventListener("click", () => action().catch(failure.show));
    return b;
  };
  drag.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || event.detail !== 1) return;
    const grab = { x: event.clientX, y: event.clientY };
    tw.window.startDragging().catch(() => followMouse(label, grab, failure));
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
    titleBar("Vantrel", failure, "main"),
    el("main", { className: "content" }, form, el("section", { className: "session" }, el("h2", { textContent: "Session" }), snapshot)),
    updateOffer(failure),
    failure.node,
  );
}

function megabytes(bytes) {
  return (bytes / 1048576).toFixed(1) + " MB";
}

// The update offer: "Check for updates" asks the update endpoints; a newer version is shown with
// its notes and a button that downloads and installs it, then starts the new program.
function updateOffer(failure) {
  const check = el("button", { textContent: "Check for updates" });
  const status = el("span", { className: "update-status" });
  const offerBox = el("div", { className: "update-offer-details", hidden: true });
  check.addEventListener("click", async () => {
    failure.clear();
    check.disabled = true;
    status.textContent = "Checking…";
    try {
      const offer = await tw.checkForUpdate();
      document.body.dataset.updateChecked = offer ? "offer" : "none";
      status.textContent = offer ? "" : "Vantrel is up to date.";
      if (offer) showOffer(offer);
    } catch (sentence) {
      status.textContent = "";
      failure.show(sentence);
    } finally {
      check.disabled = false;
    }
  });

  function showOffer(offer) {
    const progress = el("progress", { max: 1, value: 0, hidden: true });
    const progressText = el("span", { className: "update-status" });
    const install = el("button", { textContent: "Install and restart" });
    const cancel = el("button", { textContent: "Cancel", hidden: true });
    let cancelled = false;
    cancel.addEventListener("click", () => {
      cancelled = true;
      cancel.disabled = true;
      tw.cancelUpdate(offer.rid).catch(failure.show);
    });
    install.addEventListener("click", async () => {
      failure.clear();
      install.disabled = true;
      check.disabled = true;
      progress.hidden = false;
      cancel.hidden = false;
      const stop = listen("tw:update-progress", ({ downloaded, total }) => {
        if (total) {
          progress.max = total;
          progress.value = downloaded;
        } else {
          progress.removeAttribute("value");
        }
        progressText.textContent = total ? `${megabytes(downloaded)} of ${megabytes(total)}` : megabytes(downloaded);
      });
      try {
        // Once installed, the program restarts into the new version; this page goes with it.
        await tw.downloadAndInstallUpdate();
        progressText.textContent = "Restarting…";
      } catch (sentence) {
        check.disabled = false;
        progress.hidden = true;
        progressText.textContent = "";
        // A cancelled offer is gone: the next install starts from a new check.
        if (cancelled) {
          offerBox.hidden = true;
        } else {
          failure.show(sentence);
          install.disabled = false;
        }
      } finally {
        cancel.hidden = true;
        stop();
      }
    });
    offerBox.replaceChildren(
      el("strong", { textContent: `Vantrel ${offer.version} is available` }),
      el("span", { textContent: ` (this is ${offer.currentVersion})` }),
      el("p", { className: "update-notes", textContent: offer.notes || "" }),
      install,
      cancel,
      progress,
      progressText,
    );
    offerBox.hidden = false;
  }

  return el("section", { className: "update-offer" }, check, status, offerBox);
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
  // The banner shows itself once its content is in place, and goes by itself eight seconds later
  // unless it is sticky. It cannot wait for an animation frame: its window is created hidden, and a
  // hidden window is never drawn, so no frame would ever come. Shown, the window draws what is here.
  const shown = tw.revealNotificationBanner(label).catch(failure.show);
  if (params.get("sticky") !== "1") {
    shown.then(() => setTimeout(() => tw.closeAppWindow(label).catch(() => {}), 8000));
  }
}

function placeholderView(root, title, detail, label) {
  const failure = failureLine();
  root.append(
    titleBar(title, failure, label),
    el("main", { className: "content placeholder" }, el("h2", { textContent: title }), el("p", { textContent: detail })),
    failure.node,
  );
}

export function renderView(root, fragment) {
  const params = new URLSearchParams(fragment.replace(/^#/, ""));
  const kind = params.get("window");
  const label = ownLabel(params);
  root.replaceChildren();
  // The popup and the banners are transparent windows: only what the view draws shows.
  document.documentElement.classList.toggle("see-through", kind === "banner" || kind === "ulo-popup");
  switch (kind) {
    case null:
      return mainView(root);
    case "banner":
      return bannerView(root, params);
    case "comms-panel":
      return placeholderView(root, "Communications", "Conversations appear here.", label);
    case "ulo-popup":
      return placeholderView(root, "Ulo", "The assistant appears here.", label);
    case "native-phone":
      return placeholderView(root, "Phone", "The phone appears here.", label);
    case "record":
      return placeholderView(root, `Record ${params.get("kind") || ""} ${params.get("id") || ""}`.trim(), "The record appears here.", label);
    case "board":
      return placeholderView(root, `Board ${params.get("id") || ""}`.trim(), "The board appears here.", label);
    default:
      return placeholderView(root, kind, "This page appears here.", label);
  }
}
