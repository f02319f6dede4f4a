// Placeholder front end: shows the product name until the real interface lands.
export const FRONTEND_VERSION = "1.3.65";

const root = document.getElementById("root");
if (root) root.textContent = "Vantrel";
