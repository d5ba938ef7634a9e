#pragma once
// What a screen reader on Windows is given of a window of this process, read at UI Automation
// itself (Windows only). The window is asked for its UI Automation root the way the system asks
// it for a screen reader (WM_GETOBJECT with UiaRootObjectId), which is also what switches the
// toolkit's accessibility on; the root provider the window hands to the system for its answer
// (uiautomationcore's UiaReturnRawElementProvider) is kept, and the fragment tree below it is
// walked with IRawElementProviderFragment::Navigate. A screen reader acts through the same
// providers' patterns (Invoke, Toggle, Value, ExpandCollapse), and so do the tests.
//
// Every call goes straight to the window's own provider objects, on the calling thread, which
// must be the window's (the GUI thread); nothing of the system's UI Automation client is used.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct IRawElementProviderSimple;

namespace vorpa::test {

// A counted reference to one element's provider.
class UiaProvider {
public:
    UiaProvider() = default;
    // Takes over one reference.
    explicit UiaProvider(IRawElementProviderSimple* adopted) : provider_(adopted) {}
    UiaProvider(const UiaProvider& other);
    UiaProvider& operator=(const UiaProvider& other);
    ~UiaProvider();

    IRawElementProviderSimple* get() const { return provider_; }
    explicit operator bool() const { return provider_ != nullptr; }

private:
    IRawElementProviderSimple* provider_ = nullptr;
};

// The patterns a screen reader acts through on this window's controls, in the order an outline
// names them.
enum class UiaPattern : std::uint8_t { Invoke, Toggle, Value, ExpandCollapse };

// One element as a screen reader is given it.
struct UiaElement {
    int depth = 0;           // 0 for the window's own element, 1 for its children, ...
    int control_type = 0;    // a UIA_*ControlTypeId; 0 when none was given
    std::string name;        // UTF-8
    std::optional<bool> enabled;
    std::vector<UiaPattern> patterns;
    UiaProvider provider;
};

// "Button", "CheckBox", ... for a UIA_*ControlTypeId; the number otherwise.
std::string uia_control_type_name(int control_type);

// One line per element below the window's own: two blanks per level below the first, the control
// type, the name in quotes, "enabled" or "disabled", then the patterns it offers, e.g.
//   Button "立即安装" enabled Invoke
//     Text "立即安装" enabled
std::string uia_outline(const std::vector<UiaElement>& elements);

class UiaWindow {
public:
    // Asks the window for its UI Automation root as the system does for a screen reader and keeps
    // the provider it hands back; the error says what went wrong when it hands back none.
    static std::optional<UiaWindow> take_root(HWND window, std::string& error);

    const UiaProvider& root() const { return root_; }

    // The window's element and every element below it, depth first in Navigate's order.
    std::vector<UiaElement> walk() const;
    // The elements below the window's own.
    std::vector<UiaElement> elements_below() const;

    // The first element below the window of that control type and name, in a fresh walk.
    std::optional<UiaElement> find(int control_type, const std::string& name) const;

private:
    UiaProvider root_;
};

// A screen reader's acts and readings through an element's patterns. Each fails (a failed
// HRESULT, or none) when the element does not offer the pattern.
HRESULT uia_invoke(const UiaElement& element);
HRESULT uia_toggle(const UiaElement& element);
std::optional<int> uia_toggle_state(const UiaElement& element);  // a ToggleState
std::optional<std::string> uia_value(const UiaElement& element);
std::optional<bool> uia_value_is_read_only(const UiaElement& element);
HRESULT uia_set_value(const UiaElement& element, const std::string& text);
HRESULT uia_expand(const UiaElement& element);
HRESULT uia_collapse(const UiaElement& element);
std::optional<int> uia_expand_collapse_state(const UiaElement& element);  // an ExpandCollapseState

}  // namespace vorpa::test
