// The window services' tests: GTK's main loop runs on the main thread, as in the window program,
// and the tests call the services from a second thread, as the launcher's workers do.
// Started with "--foreign-window TITLE", the binary only shows a window of that title, standing
// for a program other than the launcher.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstring>
#include <thread>

namespace {

int show_foreign_window(const char* title) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 100);
  gtk_widget_show(window);
  gtk_main();  // until killed
  return 0;
}

gboolean quit_main(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    // No display: only the portable tests can run; the window tests skip themselves.
    return RUN_ALL_TESTS();
  }
  if (argc == 3 && std::strcmp(argv[1], "--foreign-window") == 0) {
    return show_foreign_window(argv[2]);
  }
  int status = 0;
  std::thread tests([&] {
    status = RUN_ALL_TESTS();
    g_idle_add(quit_main, nullptr);
  });
  gtk_main();
  tests.join();
  return status;
}
