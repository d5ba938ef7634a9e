// VorpaSetup.exe's window as a screen reader in another process meets it: the test process is a
// UI Automation client (the client functions of uiautomationcore.dll, which Narrator and NVDA
// rest on), the real program runs alone from its folder on the test's display, and what the
// system hands over for its window comes from the toolkit's provider inside the program.
//
// Every call into UI Automation runs on a thread of its own in the multithreaded apartment, as a
// client's calls do; the test waits for it up to a limit that only ends a hang, so a call that
// never returns fails the test instead of blocking it.
#include <gtest/gtest.h>

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <uiautomation.h>

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "setup_run_win32.h"
#include "support/wine_skips.h"

namespace vorpa::shell {
namespace {

using test::SetupRun;

// The window's title, which a screen reader reads as the window's name.
const std::wstring kWindowTitle = L"柏舟AI 安装与维护";

// How long one reading may take before it counts as never returning.
constexpr std::chrono::seconds kCallLimit(60);

std::string utf8(const wchar_t* text) { return text ? QString::fromWCharArray(text).toStdString() : std::string(); }

std::string hresult_text(HRESULT hr) {
    std::ostringstream text;
    text << "0x" << std::hex << static_cast<unsigned long>(hr);
    return text.str();
}

// The client functions of uiautomationcore.dll, found at run time: Debian's mingw-w64 has no
// import library for it.
struct UiaClient {
    decltype(&UiaNodeFromHandle) node_from_handle = nullptr;
    decltype(&UiaNodeRelease) node_release = nullptr;
    decltype(&UiaGetPropertyValue) get_property_value = nullptr;
    decltype(&UiaNavigate) navigate = nullptr;
    decltype(&UiaHUiaNodeFromVariant) node_from_variant = nullptr;
    std::string missing;  // the functions the library does not have

    static const UiaClient& get() {
        static const UiaClient client = load();
        return client;
    }

private:
    static UiaClient load() {
        UiaClient client;
        HMODULE library = LoadLibraryExW(L"uiautomationcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!library) {
            client.missing = "uiautomationcore.dll";
            return client;
        }
        auto resolve = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                reinterpret_cast<void*>(GetProcAddress(library, name)));
            if (!function) client.missing += std::string(client.missing.empty() ? "" : ", ") + name;
        };
        resolve(client.node_from_handle, "UiaNodeFromHandle");
        resolve(client.node_release, "UiaNodeRelease");
        resolve(client.get_property_value, "UiaGetPropertyValue");
        resolve(client.navigate, "UiaNavigate");
        resolve(client.node_from_variant, "UiaHUiaNodeFromVariant");
        return client;
    }
};

// Runs the reading on a thread of its own, in the multithreaded apartment, and waits for its
// result: none when it has not returned within the limit. A thread that never returns is left
// behind with what it needs (it owns the shared state with the waiter).
template <typename Result>
std::optional<Result> read_in_client_thread(std::function<Result()> read) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result> result;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, read = std::move(read)] {
        const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        Result result = read();
        if (SUCCEEDED(com)) CoUninitialize();
        std::lock_guard lock(shared->mutex);
        shared->result = std::move(result);
        shared->done.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    if (!shared->done.wait_for(lock, kCallLimit, [&shared] { return shared->result.has_value(); }))
        return std::nullopt;
    return std::move(shared->result);
}

// One property of an element as the client receives it. An element without the property answers
// with UI Automation's reserved "not supported" object, which reads as none here.
struct Property {
    HRESULT hr = E_FAIL;
    std::optional<std::string> text;
    std::optional<bool> flag;
    std::optional<int> number;
};

Property read_property(HUIANODE node, PROPERTYID id) {
    Property property;
    VARIANT value;
    VariantInit(&value);
    property.hr = UiaClient::get().get_property_value(node, id, &value);
    if (SUCCEEDED(property.hr)) {
        if (value.vt == VT_BSTR)
            property.text = utf8(value.bstrVal);
        else if (value.vt == VT_BOOL)
            property.flag = value.boolVal != VARIANT_FALSE;
        else if (value.vt == VT_I4)
            property.number = static_cast<int>(value.lVal);
    }
    VariantClear(&value);
    return property;
}

// The window's own element, as UiaNodeFromHandle gives it.
struct WindowElement {
    HRESULT node = E_FAIL;
    Property name;
    Property automation_id;
    Property framework;
    Property enabled;
};

WindowElement read_window_element(HWND window) {
    const UiaClient& uia = UiaClient::get();
    WindowElement element;
    HUIANODE node = nullptr;
    element.node = uia.node_from_handle(window, &node);
    if (FAILED(element.node) || !node) return element;
    element.name = read_property(node, UIA_NamePropertyId);
    element.automation_id = read_property(node, UIA_AutomationIdPropertyId);
    element.framework = read_property(node, UIA_FrameworkIdPropertyId);
    element.enabled = read_property(node, UIA_IsEnabledPropertyId);
    uia.node_release(node);
    return element;
}

// An element below the window: its control type and name.
struct Descendant {
    int control_type = 0;
    std::string name;
    int depth = 0;
};

struct Walk {
    HRESULT node = E_FAIL;
    HRESULT navigation = S_OK;  // the first UiaNavigate that failed
    std::vector<Descendant> elements;
};

// UiaNavigate in the raw view (every element), asking for the element alone: the next element,
// or null where there is none.
HUIANODE navigate(HUIANODE from, NavigateDirection direction, Walk& walk) {
    UiaCondition every{ConditionType_True};
    UiaCacheRequest request{&every, TreeScope_Element, nullptr, 0, nullptr, 0, AutomationElementMode_Full};
    SAFEARRAY* found = nullptr;
    BSTR structure = nullptr;
    const HRESULT hr = UiaClient::get().navigate(from, direction, &every, &request, &found, &structure);
    SysFreeString(structure);
    if (FAILED(hr)) {
        if (SUCCEEDED(walk.navigation)) walk.navigation = hr;
        return nullptr;
    }
    if (!found) return nullptr;
    HUIANODE node = nullptr;
    LONG first[2] = {0, 0};
    VARIANT value;
    VariantInit(&value);
    if (SUCCEEDED(SafeArrayGetElement(found, first, &value)))
        UiaClient::get().node_from_variant(&value, &node);  // the node takes over the variant's reference
    else
        VariantClear(&value);
    SafeArrayDestroy(found);
    return node;
}

// Depth first below `node`, every element with its control type and name (bounded, so that a
// provider whose siblings lead round in a circle cannot keep the walk going for ever).
void walk_below(HUIANODE node, int depth, Walk& walk) {
    constexpr int kDepthLimit = 16;
    constexpr std::size_t kElementLimit = 500;
    if (depth > kDepthLimit) return;
    HUIANODE child = navigate(node, NavigateDirection_FirstChild, walk);
    while (child && walk.elements.size() < kElementLimit) {
        Descendant element;
        element.control_type = read_property(child, UIA_ControlTypePropertyId).number.value_or(0);
        element.name = read_property(child, UIA_NamePropertyId).text.value_or(std::string());
        element.depth = depth;
        walk.elements.push_back(element);
        walk_below(child, depth + 1, walk);
        HUIANODE next = navigate(child, NavigateDirection_NextSibling, walk);
        UiaClient::get().node_release(child);
        child = next;
    }
    if (child) UiaClient::get().node_release(child);
}

Walk walk_window(HWND window) {
    const UiaClient& uia = UiaClient::get();
    Walk walk;
    HUIANODE root = nullptr;
    walk.node = uia.node_from_handle(window, &root);
    if (FAILED(walk.node) || !root) return walk;
    walk_below(root, 1, walk);
    uia.node_release(root);
    return walk;
}

struct TitledWindow {
    const std::wstring* title = nullptr;
    DWORD process = 0;
    HWND handle = nullptr;
};

BOOL CALLBACK find_titled_window(HWND window, LPARAM found_address) {
    auto* found = reinterpret_cast<TitledWindow*>(found_address);
    wchar_t text[256] = L"";
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != found->process || GetWindowTextW(window, text, 256) <= 0 || *found->title != text) return TRUE;
    found->handle = window;
    return FALSE;
}

// The program started alone from its folder, and its top-level window found by its title, as a
// screen reader's user names it.
struct ReadableRun {
    SetupRun run;
    HWND window = nullptr;

    void start() {
        const UiaClient& uia = UiaClient::get();
        ASSERT_TRUE(uia.missing.empty()) << "uiautomationcore.dll lacks " << uia.missing;
        ASSERT_NO_FATAL_FAILURE(run.start({}));
        TitledWindow found{&kWindowTitle, run.process->id(), nullptr};
        for (int i = 0; i < 12000 && !found.handle && !run.ended(); ++i) {
            EnumWindows(&find_titled_window, reinterpret_cast<LPARAM>(&found));
            if (!found.handle) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_NE(found.handle, nullptr) << "the program shows no window titled " << utf8(kWindowTitle.c_str());
        window = found.handle;
    }
};

TEST(SetupProgramUiAutomation, AnotherProcessReadsTheWindowElementFromTheToolkit) {
    ReadableRun readable;
    ASSERT_NO_FATAL_FAILURE(readable.start());
    const HWND window = readable.window;
    const std::optional<WindowElement> element =
        read_in_client_thread<WindowElement>([window] { return read_window_element(window); });
    ASSERT_TRUE(element) << "UiaNodeFromHandle or UiaGetPropertyValue did not return";
    ASSERT_EQ(element->node, S_OK) << "UiaNodeFromHandle: " << hresult_text(element->node);

    // Its name is the window's title, its automation id the toolkit's name for the window, its
    // framework the toolkit, and it is enabled.
    ASSERT_EQ(element->name.hr, S_OK) << "Name: " << hresult_text(element->name.hr);
    EXPECT_EQ(element->name.text, utf8(kWindowTitle.c_str()));
    ASSERT_EQ(element->automation_id.hr, S_OK) << "AutomationId: " << hresult_text(element->automation_id.hr);
    ASSERT_TRUE(element->automation_id.text) << "no AutomationId";
    EXPECT_FALSE(element->automation_id.text->empty());
    ASSERT_EQ(element->framework.hr, S_OK) << "FrameworkId: " << hresult_text(element->framework.hr);
    EXPECT_EQ(element->framework.text, std::string("Qt"));
    ASSERT_EQ(element->enabled.hr, S_OK) << "IsEnabled: " << hresult_text(element->enabled.hr);
    EXPECT_EQ(element->enabled.flag, true);

    ASSERT_NO_FATAL_FAILURE(readable.run.close());
}

TEST(SetupProgramUiAutomation, AnotherProcessWalksToTheHomePagesControls) {
    VORPA_SKIP_UNDER_WINE("uia-navigate-to-children");
    ReadableRun readable;
    ASSERT_NO_FATAL_FAILURE(readable.start());
    const HWND window = readable.window;
    const std::optional<Walk> walk = read_in_client_thread<Walk>([window] { return walk_window(window); });
    ASSERT_TRUE(walk) << "walking the window's elements with UiaNavigate did not return";
    ASSERT_EQ(walk->node, S_OK) << "UiaNodeFromHandle: " << hresult_text(walk->node);
    EXPECT_EQ(walk->navigation, S_OK) << "UiaNavigate: " << hresult_text(walk->navigation);

    // The home page's install button and the agreement's check box, each under its own name.
    struct Expected {
        int control_type;
        const char* name;
    };
    for (const Expected& expected : {Expected{UIA_ButtonControlTypeId, "立即安装"},
                                     Expected{UIA_CheckBoxControlTypeId, "同意柏舟AI的用户许可和隐私政策"}}) {
        bool found = false;
        for (const Descendant& element : walk->elements)
            found = found || (element.control_type == expected.control_type && element.name == expected.name);
        std::string seen;
        for (const Descendant& element : walk->elements)
            seen += "\n  " + std::string(std::size_t(element.depth) * 2, ' ') + std::to_string(element.control_type) +
                    " \"" + element.name + "\"";
        EXPECT_TRUE(found) << "no element of control type " << expected.control_type << " named " << expected.name
                           << "; the elements below the window:" << seen;
    }

    ASSERT_NO_FATAL_FAILURE(readable.run.close());
}

}  // namespace
}  // namespace vorpa::shell
