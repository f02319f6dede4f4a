// The interface's entry: installs window.tw, checks that the shell is the same build, and draws
// the view the page address asks for.
import { inShell, tw } from "./bridge.js";
import { checkVersion, FRONTEND_VERSION } from "./version.js";
import { renderView } from "./views.js";

export { FRONTEND_VERSION };

window.tw = tw;
const root = document.getElementById("root");
renderView(root, location.hash);
window.addEventListener("hashchange", () => renderView(root, location.hash));
if (inShell()) checkVersion();
