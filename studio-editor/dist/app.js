// Shows the engine address once the shell announces it.
function showEngineUrl() {
  const url = window.__VEXA_ENGINE_URL__;
  if (typeof url === "string") document.getElementById("engine-url").textContent = url;
}
window.addEventListener("vexa-engine-ready", showEngineUrl);
showEngineUrl();
