// How the web view draws. Under a software-only GL (a virtual display, a machine without a
// GPU) the page's process would paint its tiles through Mesa's software rasterizer on GL
// threads of its own; WebKit's CPU painting draws the same page without them.
#pragma once

namespace zelvo::shell {

// True when the window's display offers GL only through a software rasterizer. False when it
// offers a hardware one, or no GL at all (WebKit then paints with the CPU by itself).
bool display_gl_is_software_only();

}  // namespace zelvo::shell
