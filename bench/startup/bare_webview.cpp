// The baseline for start-up: a bare GtkWindow with one WebKitWebView that
// loads the same page, and nothing else.
#include "bare_window.h"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) return 2;
  return show_bare_page(argv[1]);
}
