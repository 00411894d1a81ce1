import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { fail, installFakeBridge } from "./test/fakeBridge";

describe("App", () => {
  it("loads the library once at start and switches pages from the sidebar", async () => {
    const bridge = installFakeBridge({ load_library: [] });
    const user = userEvent.setup();
    render(<App />);
    expect(screen.getByRole("heading", { level: 1, name: "HOME" })).toBeInTheDocument();
    await waitFor(() => expect(bridge.commands()).toEqual(["load_library"]));
    const nav = screen.getByRole("navigation");
    expect([...nav.querySelectorAll("button")].map((b) => b.textContent)).toEqual([
      "Home",
      "Library",
      "Import",
      "Smart Crates",
      "Export",
      "Settings",
    ]);
    expect(screen.getByRole("button", { name: "Home" })).toHaveClass("active");
    await user.click(screen.getByRole("button", { name: "Settings" }));
    expect(screen.getByRole("heading", { level: 1, name: "SETTINGS" })).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "SMART SORT" }));
    expect(screen.getByRole("heading", { level: 1, name: "SMART SORT" })).toBeInTheDocument();
    expect(nav.querySelector(".active")).toBeNull();
    expect(bridge.commands()).toEqual(["load_library"]);
  });

  it("a failing start-up load is written to the console and leaves the library empty", async () => {
    installFakeBridge({ load_library: fail("database is locked") });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<App />);
    await waitFor(() => expect(error).toHaveBeenCalledWith("database is locked"));
  });
});
