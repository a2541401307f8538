// A drag source for the host's drop tests: a window at the given position that drags the given
// files as a text/uri-list. Prints "ready <window id>" once it is on screen, then waits to be ended.
//   host_drag_source X Y FILE...
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> uris;

void give_uris(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  std::vector<gchar*> list;
  for (auto& uri : uris) {
    list.push_back(uri.data());
  }
  list.push_back(nullptr);
  gtk_selection_data_set_uris(data, list.data());
}

gboolean mapped(GtkWidget* window, GdkEvent*, gpointer) {
  std::printf("ready %lu\n", static_cast<unsigned long>(GDK_WINDOW_XID(gtk_widget_get_window(window))));
  std::fflush(stdout);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: host_drag_source X Y FILE...\n");
    return 2;
  }
  for (int i = 3; i < argc; ++i) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(argv[i], nullptr, &error);
    if (uri == nullptr) {
      std::fprintf(stderr, "host_drag_source: %s\n", error->message);
      return 2;
    }
    uris.emplace_back(uri);
    g_free(uri);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(give_uris), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(mapped), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
