// The WiFi Drive's server for the browser tests: the application's MyWebUploader on
// the library root of $SONABINDER_HOME, bound to 127.0.0.1 on a free port, with the
// library's link folder and the library's list model following the root folder.
//
// Prints one JSON line {"port":N,"root":PATH} once it serves. Reads commands, one a
// line, on standard input: "rows" answers {"rows":[names],"arriving":[names]} from the
// list model; "quit" or the end of input stops it.
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "library/FileListModel.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Sandbox.h"
#include "shared/LibraryPaths.h"
#include "transfer/MyWebUploader.h"

namespace {

// The list model's screen, reduced to nothing: the model keeps its own rows.
struct QuietScreen : FileListModelDelegate {
    void reloadData() override {}
    void applyRowUpdates(const std::vector<int>&, const std::vector<int>&) override {}
    void reloadRows(const std::vector<int>&, bool) override {}
    void setRowGreyed(int, bool) override {}
    void scrollToRow(int, bool) override {}
    void showFile(const std::string&) override {}
};

nlohmann::json rowsOf(const FileListModel& model) {
    nlohmann::json rows = nlohmann::json::array(), arriving = nlohmann::json::array();
    if (auto list = model.filelist())
        for (const auto& item : *list) {
            rows.push_back(item->name());
            if (model.isArriving(item->path)) arriving.push_back(item->name());
        }
    return {{"rows", rows}, {"arriving", arriving}};
}

}  // namespace

int main() {
    sb::RunLoop& loop = sb::RunLoop::main();
    if (!sb::sandbox::ensureLayout()) return 1;
    const std::filesystem::path root = Utils::documentsURL();
    std::error_code ec;
    std::filesystem::create_directory_symlink(Utils::localDocumentsURL(), Utils::localDocumentsLinkURL(), ec);

    auto uploader = std::make_shared<MyWebUploader>(root);
    uploader->setBindAddress("127.0.0.1");
    uploader->setAnnouncementEnabled(false);
    if (!uploader->start(0, "")) return 1;

    auto screen = std::make_shared<QuietScreen>();
    auto model = FileListModel::create(root.string());
    model->setDelegate(screen);
    model->update();
    model->startWatching();

    std::cout << nlohmann::json{{"port", uploader->port()}, {"root", root.string()}}.dump() << std::endl;

    std::thread input([&loop, model] {
        std::string line;
        while (std::getline(std::cin, line) && line != "quit") {
            if (line == "rows")
                loop.post([model] { std::cout << rowsOf(*model).dump() << std::endl; });
        }
        loop.post([&loop] { loop.stop(); });
    });
    loop.run();
    input.join();
    model->stopWatching();
    uploader->stop();
    return 0;
}
