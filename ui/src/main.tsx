import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";

// The page skeleton's root; the interface pages draw into it.
function App() {
  return (
    <div className="app">
      <h1>ZELVØ</h1>
    </div>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
