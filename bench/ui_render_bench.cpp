// Renders a tablet-sized screen (1024 x 768 points at scale 2) showing a table of
// 20 rows with text, detail text and an image, and prints the time per frame.
// Usage: ui_render_bench [frames]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

using namespace sb;

namespace {

// The target mean frame time in milliseconds.
constexpr double kGoalMs = 4;

struct Rows : TableViewDataSource {
    Image image;
    // 200 rows, ten screens' worth at 20 visible rows, so scrolling never reaches the end.
    int numberOfRowsInSection(TableView&, int) override { return 200; }
    std::shared_ptr<TableViewCell> cellForRow(TableView& t, IndexPath ip) override {
        // A fresh cell with fonts and an accessory is built only when no cell is waiting for
        // reuse; reused cells just get new text and image.
        auto cell = t.dequeueReusableCell("Cell");
        if (!cell) {
            cell = std::make_shared<TableViewCell>(TableViewCellStyle::Subtitle, "Cell");
            cell->textLabel().setFont(Font("Play", 15));
            cell->detailTextLabel()->setFont(Font("Play", 12));
            cell->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
        }
        cell->textLabel().setText("Recording " + std::to_string(ip.row + 1) + ".wav");
        // The day digit cycles 1 to 9 through row % 9, and the size grows by 7 KB per row from
        // 100.
        cell->detailTextLabel()->setText("2024-05-0" + std::to_string(ip.row % 9 + 1) + " 12:34:56 \u2022 " +
                                         std::to_string(100 + ip.row * 7) + " KB");
        cell->imageView().setImage(image);
        return cell;
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Defaults to 100 frames; a non-numeric or negative argument makes atoi yield 0 or less,
    // clamped to 1, so the mean never divides by zero.
    int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const double scale = 2;
    Screen::main().configure({1024, 768}, scale, UserInterfaceIdiom::Pad);

    auto rows = std::make_shared<Rows>();
    rows->image = Image::named("folder");
    // Falls back to a solid 24 × 24 image when the named one is not available.
    if (!rows->image) rows->image = Image::blank({24, 24}, scale, Color::rgba(0.2, 0.4, 0.8));

    auto window = std::make_shared<Window>(Rect{0, 0, 1024, 768});
    auto root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    auto table = std::make_shared<TableView>(Rect{0, 0, 1024, 768});
    // 768 / 20 = 38.4 points per row.
    table->setRowHeight(768.0 / 20);  // 20 rows fill the screen
    table->setDataSource(rows);
    root->view()->addSubview(table);
    // This first render stays outside the timed loop, so one-time loading does not weigh on the
    // mean.
    window->render(scale);  // fonts, icons and the first cells

    double total = 0, best = 1e9;
    for (int i = 0; i < frames; ++i) {
        // Each frame scrolls by a row, so cells are reused and everything is drawn anew.
        table->setContentOffset({0, (i % 100) * table->rowHeight()});
        auto start = std::chrono::steady_clock::now();
        Image img = window->render(scale);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // 1024 points at scale 2 must yield 2048 pixels; any other width means the scale did not
        // apply and ends the run with an error.
        if (img.pixelWidth() != 2048) {
            std::fprintf(stderr, "unexpected picture size %d\n", img.pixelWidth());
            return 1;
        }
        total += ms;
        best = std::min(best, ms);
    }
    const double mean = total / frames;
    std::printf("ui_render: 1024x768 points at 2x, table of 20 visible rows (text, detail, image): "
                "mean %.2f ms, best %.2f ms per frame over %d frames (goal: mean < %.0f ms, %s)\n",
                mean, best, frames, kGoalMs, mean < kGoalMs ? "met" : "not met");
    return 0;
}
