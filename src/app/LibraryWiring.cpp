/*
 * Wires a library screen's callbacks to one shared document pane; each lambda holds the pane by
 * shared pointer, so the pane lives as long as any callback that refers to it.
 */
#include "app/LibraryWiring.h"

#include "document/DetailViewController.h"
#include "document/WaveView.h"
#include "library/MasterViewController.h"
#include "platform/ui/NavigationController.h"

void connectDocumentPane(MasterViewController& library, std::shared_ptr<DetailViewController> pane) {
    auto& c = library.callbacks;
    c.documentPath = [pane] { return pane->detailItem().value_or(std::string()); };
    c.onOpenDocument = [pane](std::optional<std::string> path) { pane->setDetailItem(std::move(path)); };
    c.onDocumentMoved = [pane](const std::string& path) { pane->documentMoved(path); };
    c.onItemGone = [pane](const std::string& path) {
        // Only the open document is let go, while the wave view hears of every removed path,
        // whatever is open.
        if (pane->detailItem() == path) pane->documentGone();
        if (auto* wave = pane->waveView()) wave->deleted(path);
    };
    c.onItemMoved = [pane](const std::string& from, const std::string& to) {
        if (auto* wave = pane->waveView()) wave->renamed(from, to);
    };
    c.onPushDocument = [pane](sb::NavigationController& nav) { nav.pushViewController(pane, true); };
    c.onPreviewStarts = [pane] { pane->stopPlayer(); };
}
