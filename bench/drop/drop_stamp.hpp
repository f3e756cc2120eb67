#pragma once
// Both programs print "gtk-drop <wall clock, us>" when GTK emits drag-drop on any widget: an
// emission hook runs before every handler, the shell's and WebKit's alike.
#include <gtk/gtk.h>

#include <cstdio>

namespace vexa::bench {

inline void stamp_gtk_drops() {
  g_type_class_ref(GTK_TYPE_WIDGET);
  g_signal_add_emission_hook(
      g_signal_lookup("drag-drop", GTK_TYPE_WIDGET), 0,
      [](GSignalInvocationHint*, guint, const GValue*, gpointer) -> gboolean {
        std::printf("gtk-drop %lld\n", static_cast<long long>(g_get_real_time()));
        std::fflush(stdout);
        return TRUE;
      },
      nullptr, nullptr);
}

}  // namespace vexa::bench
