#pragma once
// What the rooms below desk/platforms know of a platform: its descriptor,
// filled in by the platform's folder and handed to the desk by the
// registry (desk/platforms/registry.h) when the program starts. Code here
// and in the browser and scraping rooms loops over the descriptors instead
// of naming a platform.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "desk/core/platform.h"

namespace desk {

struct DeskState;

inline constexpr int product_column_count = 6;

enum class ColumnAlign { Left, Centre };

struct ProductColumn {
    const char* titleUtf8;
    int width;          // pixels
    ColumnAlign align;  // header and cells alike
};

// A text and enabled state a page control starts with (UTF-8).
struct ControlDefault {
    const char* control;
    std::string text;
    bool enabled = true;
};

// A button of the page that works on the login state (or the platform's
// own pages) and needs no widget: its design name and its handler.
struct LoginButton {
    const char* control;
    void (*clicked)(DeskState& desk);
};

// What the capture rules answer for a request the platform's browser makes.
enum class CaptureAnswer {
    None,          // not the platform's
    ForRun,        // read it for the run going now
    Always,        // read it, run or no run
    Verification,  // the platform's verification page: not read, the alert goes up
};

// The design names of a platform page's controls (UTF-8, the widgets' objectName).
struct PageControls {
    const char* startButton;
    const char* stopButton;
    const char* modeTab;  // page 0: keyword run, page 1: shop run
    const char* delayField;
    const char* shopField;
    const char* exportButton;
    const char* clearButton;
    const char* homeButton;  // back to the platform choice
    const char* logBox;
    const char* productList;
    const char* browserContainer;
    // The box whose choice orders a run's pages (read at every page load),
    // for a platform that has one.
    const char* sortBox = nullptr;
};

// A choice of the box that orders a run's pages.
struct SortChoice {
    const char* text;         // as the box shows it (UTF-8)
    int number;               // what the platform's address carries
    const char* englishName;  // the command line's name for it
};

// How a stop treats the platform's run flag.
enum class RunStop {
    // Flag down, then the worker ends; the buttons change only once it has.
    FlagFirst,
    // Buttons first, then the worker ends; the flag is left as it is.
    KeepFlag,
    // Buttons first; the flag is cleared before and again after the worker ends.
    ClearFlag,
};

// How a run is started, stopped and followed.
struct RunHandling {
    // The run flag goes up before the buttons change, so what the run's
    // first page brings is read as the run's.
    bool flagUpFirst = false;
    // The run flag goes up after the buttons change, with the verification
    // flag cleared.
    bool flagUpWithVerificationReset = false;
    // A keyword run's target is read from the browser the user is on.
    bool keywordTargetFromCurrentBrowser = false;
    // The login is saved beside every run.
    bool loginSavedBesideRun = false;
    RunStop stop = RunStop::ClearFlag;
    // The run's page count as the shop run tells it when it begins a page
    // (else, for the shop run, as it keeps it in the state's shop_pages).
    bool pagesToldByShopRun = false;
    bool shopPagesKept = false;
    // A shop run ends by itself; otherwise it ends when pages stop coming.
    bool shopRunEndsItself = true;
    // How long a run may bring no new page before its results are taken to
    // have run out, for its delay: a few of the platform's page cycles.
    std::int64_t (*quietLimitMs)(std::int64_t delayMs) = nullptr;
    // Why a shop run that found no shop failed (the command line's detail).
    const char* shopNotFound = "";
    // What else a shop run's target may be, for the command line's help.
    const char* shopTargetNote = "";
    // A command line of this platform's, for the help's examples.
    const char* commandExample = "";
};

struct PlatformInfo {
    Platform platform;
    const char* name;         // the command line's and the start-up trace's name
    const char* englishName;  // in the command line's messages
    const char* label;        // what the user reads: sheet names, the history window (UTF-8)
    const char* pageTitle;    // the title of the platform's page in the window (UTF-8)
    PageControls controls;
    std::array<ProductColumn, product_column_count> columns;  // "ID", title, link, price, sales, shop id
    std::vector<ControlDefault> (*pageDefaults)();
    // The item-page address built from a product id by the platform's rule.
    std::string (*productLink)(std::string_view productId);
    // True when the export button writes the file before it returns (serving
    // events meanwhile); false when it writes on a worker.
    bool exportOnGuiThread = false;

    // The platform's browser as the desk creates it at start.
    struct BrowserSetup {
        std::string (*startPage)();
        const char* profileFolder;  // under the data folder
        int fixedWidth;             // 0: the container's width
        const char* windowName;     // UTF-8; empty for none
        int tag;                    // what GetBrowserTag reports (0: none)
    } browser;
    // Looked up once for the life of the program, the first time any
    // platform is entered, instead of on entering its own page.
    bool lookedUpOnce = false;
    std::vector<LoginButton> loginButtons;
    // The platform's own search address for a keyword (UTF-8), in the form
    // its search box produces; the keyword is percent-encoded into it.
    std::string (*searchAddress)(const std::string& keywordUtf8);
    // True on a page (as the browser reports its address) where the
    // platform asks the user to log in.
    bool (*isLoginAddress)(const std::string& url);

    // The capture rules, on the request's full address. `running` is the
    // platform's run flag. Plain substring tests, so they answer quickly.
    CaptureAnswer (*captureRequest)(const std::string& url, bool running);
    // For a captured body: the kind its reader gets, or -1 when the body is
    // not the platform's (or not wanted now). `always` is set for a body that
    // is read run or no run (it has no capture record).
    int (*readerKind)(const std::string& url, bool running, bool& always);
    // The text the reader gets for a body of the kind (UTF-8), or empty to
    // drop it; none: the body as it came.
    std::string (*bodyForReader)(int kind, const std::string& body) = nullptr;

    RunHandling run;
    // The choices of the page's sort box (controls.sortBox), in its order.
    std::vector<SortChoice> sortChoices;
};

// Installs the descriptors, in the platforms' order (Platform(i) at index i).
void install_platforms(std::vector<PlatformInfo> platforms);
// The installed descriptors, in order.
const std::vector<PlatformInfo>& platform_infos();
const PlatformInfo& platform_info(Platform platform);

}  // namespace desk
