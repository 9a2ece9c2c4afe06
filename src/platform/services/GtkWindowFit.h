#pragma once

typedef struct _GtkWindow GtkWindow;

namespace sb {

// Brings a GTK window inside the usable area of its monitor (the display less panels),
// frame included, now and each time it is shown: smaller when it is too large (as far
// as its content allows), moved when it lies partly outside; again when the window
// manager publishes or changes the frame it puts around the window.
void keepInsideWorkarea(GtkWindow* window);

}  // namespace sb
