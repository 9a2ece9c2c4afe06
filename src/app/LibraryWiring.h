#pragma once
#include <memory>

class DetailViewController;
class MasterViewController;

// Connects a library screen, and every screen it pushes afterwards, to the document
// pane: the pane shows what the library opens, follows renames and moves, lets go of
// removed items and stops playing when a list preview starts.
void connectDocumentPane(MasterViewController& library, std::shared_ptr<DetailViewController> pane);
