/*
 * Decides whether the default GDK display gets GL only from Mesa's software rasterizer. It takes
 * the X11 or Wayland native display, opens and initialises the matching EGL platform display, asks
 * it for its EGL device, and looks for the software-device extension in that device's extension
 * string; any step that fails answers false.
 */
#include "shell/render_policy.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gdk/gdk.h>

#include <cstring>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace zelvo::shell {

bool display_gl_is_software_only() {
  GdkDisplay* display = gdk_display_get_default();
  EGLenum platform = 0;
  void* native = nullptr;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    platform = EGL_PLATFORM_X11_KHR;
    native = gdk_x11_display_get_xdisplay(display);
  }
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    platform = EGL_PLATFORM_WAYLAND_KHR;
    native = gdk_wayland_display_get_wl_display(display);
  }
#endif
  // A display of neither windowing system, or a build with neither, leaves native null and answers
  // false.
  if (native == nullptr) return false;
  // The same EGL display WebKit opens on this native display; it stays initialised for it.
  EGLDisplay egl = eglGetPlatformDisplay(platform, native, nullptr);
  if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, nullptr, nullptr)) return false;
  const auto query_display = reinterpret_cast<PFNEGLQUERYDISPLAYATTRIBEXTPROC>(
      eglGetProcAddress("eglQueryDisplayAttribEXT"));
  const auto query_device = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(
      eglGetProcAddress("eglQueryDeviceStringEXT"));
  EGLAttrib device = 0;
  // Without either extension entry point, or without a device attribute, the rasterizer cannot be
  // told, so the answer is false.
  if (query_display == nullptr || query_device == nullptr ||
      !query_display(egl, EGL_DEVICE_EXT, &device) || device == 0) {
    return false;
  }
  // Mesa names its software rasterizer's device so.
  const char* extensions = query_device(reinterpret_cast<EGLDeviceEXT>(device), EGL_EXTENSIONS);
  return extensions != nullptr && std::strstr(extensions, "EGL_MESA_device_software") != nullptr;
}

}  // namespace zelvo::shell
