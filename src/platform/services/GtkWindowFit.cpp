#include "platform/services/GtkWindowFit.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace sb {

void keepInsideWorkarea(GtkWindow* window) {
    static constexpr auto fit = [](GtkWindow* w) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
        GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(w));
        GdkMonitor* monitor = own ? gdk_display_get_monitor_at_window(display, own) : gdk_display_get_primary_monitor(display);
        if (!monitor) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return;
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        int width = 0, height = 0, x = 0, y = 0;
        gtk_window_get_size(w, &width, &height);
        gtk_window_get_position(w, &x, &y);
        // The frame the window manager adds around the dialog's own size.
        int frameW = 0, frameH = 0;
        if (own) {
            GdkRectangle outer{};
            gdk_window_get_frame_extents(own, &outer);
            frameW = std::max(0, outer.width - width);
            frameH = std::max(0, outer.height - height);
        }
        const int fitW = std::min(width, area.width - frameW), fitH = std::min(height, area.height - frameH);
        // Once the frame is known the fitting size is asked for even when the window has it
        // already: the manager may have shrunk it alone, and GTK would ask again for the size
        // it asked for last.
        if (fitW != width || fitH != height || frameW > 0 || frameH > 0)
            gtk_window_resize(w, std::max(1, fitW), std::max(1, fitH));
        const int fitX = std::clamp(x, area.x, std::max(area.x, area.x + area.width - fitW - frameW));
        const int fitY = std::clamp(y, area.y, std::max(area.y, area.y + area.height - fitH - frameH));
        if (fitX != x || fitY != y) gtk_window_move(w, fitX, fitY);
    };
    fit(window);
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                         fit(GTK_WINDOW(w));
                         return FALSE;
                     }),
                     nullptr);
    // Most window managers publish the frame only after the window is mapped.
    gtk_widget_add_events(GTK_WIDGET(window), GDK_PROPERTY_CHANGE_MASK);
    // A window already realized takes new events only through its GDK window.
    if (GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window)))
        gdk_window_set_events(own, static_cast<GdkEventMask>(gdk_window_get_events(own) | GDK_PROPERTY_CHANGE_MASK));
    g_signal_connect(window, "property-notify-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEventProperty* e, gpointer) -> gboolean {
                         if (e->atom == gdk_atom_intern_static_string("_NET_FRAME_EXTENTS")) fit(GTK_WINDOW(w));
                         return FALSE;
                     }),
                     nullptr);
}


}  // namespace sb
