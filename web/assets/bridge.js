// The page's client of the shell's command bridge. The shell injects __vantrel_invoke and
// __vantrel_listen into its own pages; anywhere else (a plain browser) every call fails with a
// sentence instead of throwing.

const native = typeof window.__vantrel_invoke === "function";

// Every call in flight, by number: its command name and when it started.
export const inFlight = new Map();
let nextCall = 1;

export function inShell() {
  return native;
}

// Calls a command with one object of camelCase arguments. Resolves with the command's value;
// rejects with the sentence the user reads.
export async function invoke(name, args = {}) {
  if (!native) throw "This page is not running inside Vantrel.";
  const call = nextCall++;
  inFlight.set(call, { name, startedAt: performance.now() });
  try {
    return await window.__vantrel_invoke(name, JSON.stringify(args));
  } catch (failure) {
    throw typeof failure === "string" ? failure : String(failure);
  } finally {
    inFlight.delete(call);
  }
}

// Calls fn(payload) for every event `name` sent to this window; returns the function that stops it.
export function listen(name, fn) {
  if (!native || typeof window.__vantrel_listen !== "function") return () => {};
  return window.__vantrel_listen(name, fn);
}

// A stream from a command: pass `channel.argument` as the command's channel argument; each
// message calls onMessage until close().
let nextChannel = 1;
export function openChannel(onMessage) {
  const id = nextChannel++;
  const stop = listen("__channel:" + id, onMessage);
  return { argument: "__CHANNEL__:" + id, close: stop };
}

const windowCommand = (command) => (label) => invoke("plugin:window|" + command, label ? { label } : {});

// window.tw: one function per command the interface uses.
export const tw = {
  getState: () => invoke("get_state"),
  signIn: (email, password) => invoke("sign_in", { email, password }),
  openAppWindow: (label, hash, title, x, y, width, height) =>
    invoke("open_app_window", { label, hash, title, x, y, width, height }),
  tearOutWindow: (label, hash, title, width, height) => invoke("tear_out_window", { label, hash, title, width, height }),
  hideAppWindow: (label) => invoke("hide_app_window", { label }),
  closeAppWindow: (label) => invoke("close_app_window", { label }),
  dragWindowToCursor: (label, grabX, grabY) => invoke("drag_window_to_cursor", { label, grabX, grabY }),
  setWindowGround: (r, g, b) => invoke("set_window_ground", { r, g, b }),
  setWindowBlur: (on) => invoke("set_window_blur", { on }),
  warmUloWindow: () => invoke("warm_ulo_window"),
  popOutUloWindow: (grabX, grabY, collapsed) => invoke("pop_out_ulo_window", { grabX, grabY, collapsed }),
  uloWindowCollapsed: () => invoke("ulo_window_collapsed"),
  setUloWindowCollapsed: (collapsed) => invoke("set_ulo_window_collapsed", { collapsed }),
  showNotificationBanner: (title, body, targetKind, targetId, targetName, sticky) =>
    invoke("show_notification_banner", { title, body, targetKind, targetId, targetName, sticky }),
  revealNotificationBanner: (label) => invoke("reveal_notification_banner", { label }),
  playNotificationSound: (name) => invoke("play_notification_sound", { name }),
  createEmailPreview: (html, remoteImages) => invoke("create_email_preview", { html, remoteImages }),
  revokeEmailPreview: (id) => invoke("revoke_email_preview", { id }),
  appVersion: () => invoke("plugin:app|version"),
  // The offer ({version, currentVersion, notes, date, rid}) or null.
  checkForUpdate: () => invoke("plugin:updater|check"),
  // Progress reaches this window as "tw:update-progress" events ({downloaded, total}); once the
  // update is in place the program restarts.
  downloadAndInstallUpdate: () => invoke("plugin:updater|download_and_install"),
  // Drops the offer `rid` names and ends its download; the install's call then fails.
  cancelUpdate: (rid) => invoke("plugin:resources|close", { rid }),
  window: {
    startDragging: windowCommand("start_dragging"),
    minimize: windowCommand("minimize"),
    toggleMaximize: windowCommand("toggle_maximize"),
    close: windowCommand("close"),
    show: windowCommand("show"),
    setFocus: windowCommand("set_focus"),
  },
  listen,
};
