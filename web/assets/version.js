// The front end and the shell must be the same build. When they differ the page reloads once
// with the shell's version in `build`, so that a cached copy gives way to the shell's own.
import { invoke } from "./bridge.js";

// The build writes the program's version in place of the mark.
export const FRONTEND_VERSION = "@VANTREL_VERSION@";
const RELOADED_FOR = "tw-reloaded-for-shell";

export async function checkVersion() {
  let shellVersion;
  try {
    shellVersion = await invoke("plugin:app|version");
  } catch (failure) {
    console.warn("could not ask the shell for its version:", failure);
    return;
  }
  if (shellVersion === FRONTEND_VERSION) return;
  console.error(`front end ${FRONTEND_VERSION} does not match shell ${shellVersion}`);
  let reloaded = null;
  try {
    reloaded = sessionStorage.getItem(RELOADED_FOR);
    sessionStorage.setItem(RELOADED_FOR, shellVersion);
  } catch (e) {}
  if (reloaded === shellVersion) return;
  const url = new URL(location.href);
  url.searchParams.set("build", shellVersion);
  location.replace(url.toString());
}
