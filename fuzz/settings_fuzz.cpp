// The preferences file on any bytes, read back through every reader of a stored
// setting: each reads into its range (sort mode, conversion format, snap tempo),
// and a file that is no property list is set aside, never a crash.
#include "FuzzSupport.h"
#include "audio/RecorderViewController.h"
#include "document/ConvertViewController.h"
#include "document/TrimPanel.h"
#include "library/FileListModel.h"
#include "library/LibraryOrder.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UserDefaults.h"
#include "audio/AudioUtils.h"
#include "sonabinder/BuildConfig.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path file = [] {
        (void)fuzz::workDir();
        fs::create_directories(sb::sandbox::preferencesDir());
        return sb::sandbox::preferencesDir() / (std::string(sb::config::kAppId) + ".plist");
    }();
    fuzz::writeFile(file, data, size);
    sb::UserDefaults::resetStandard();

    FileListModel::loadDefaults();
    const int mode = FileListModel::sortMode();
    FUZZ_CHECK(mode >= SortByName && mode <= SortBySize);

    const ConversionFormat f = ConvertViewController::storedFormat();
    FUZZ_CHECK(f.format >= 0 && f.format < static_cast<std::int32_t>(Utils::recFormatNames().size()));
    FUZZ_CHECK(f.channels == 1 || f.channels == 2);
    FUZZ_CHECK(f.stereomono >= 0 && f.stereomono <= 2);
    FUZZ_CHECK(f.samplerate >= 8000 && f.samplerate <= 192000);

    (void)RecorderViewController::infoText();
    const double bpm = TrimPanel::openingBpm("take.wav", sb::UserDefaults::standard().doubleForKey("SnapBpm"));
    FUZZ_CHECK(bpm > 0 && bpm < 1000);
    return 0;
}
