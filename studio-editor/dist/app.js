// Shows the engine address once the shell announces it, and whether the engine answers there.
let checked = null;

function showEngineUrl() {
  const url = window.__VEXA_ENGINE_URL__;
  if (typeof url !== "string") return;
  document.getElementById("engine-url").textContent = url;
  if (checked === url) return;
  checked = url;
  const health = document.getElementById("engine-health");
  fetch(url + "/api/v1/health", { cache: "no-store" })
    .then((res) => { health.textContent = res.ok ? "answering" : "not answering"; })
    .catch(() => { health.textContent = "not answering"; });
}
window.addEventListener("vexa-engine-ready", showEngineUrl);
showEngineUrl();
