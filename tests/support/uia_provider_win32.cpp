/*
 * Reads a window's UI Automation tree from its own provider objects and acts on the controls
 * through their patterns. UiaWindow::take_root patches the system's hand-over function for the
 * length of one WM_GETOBJECT message, and the replacement keeps the root provider in a global,
 * which take_root then moves into the UiaWindow. The walking functions navigate from that root and
 * turn each provider into a UiaElement that holds its own reference. The uia_ functions that act
 * or read ask that provider for the pattern anew at each call. The globals and the patched entry
 * have no lock, so everything belongs on the window's thread.
 */
#include "support/uia_provider_win32.h"

#include <ole2.h>
#include <oleauto.h>
#include <uiautomation.h>

#include <cstring>
#include <iterator>
#include <string_view>

#include "platform/win32/com_support.h"
#include "platform/win32/win32_support.h"

namespace vorpa::test {

namespace {

using platform::win32::ComPtr;
using platform::win32::narrow;
using platform::win32::wide;

// The provider the window handed to the system for its answer to WM_GETOBJECT.
IRawElementProviderSimple* g_handed_provider = nullptr;
// Counts calls, null providers included, so that take_root can tell a window that never called the
// function from one that handed over null.
int g_handed_count = 0;

// Stands in for uiautomationcore's UiaReturnRawElementProvider while the window is asked: keeps
// the provider and answers as the function does when no client waits for the answer.
LRESULT WINAPI keep_handed_provider(HWND, WPARAM, LPARAM, IRawElementProviderSimple* provider) {
    // The new provider gets its AddRef before the old one is released: if the same object is
    // handed over twice, the reverse order could destroy it in between.
    ++g_handed_count;
    if (provider) {
        provider->AddRef();
        if (g_handed_provider) g_handed_provider->Release();
        g_handed_provider = provider;
    }
    return 0;
}

// For the length of its scope, a call of UiaReturnRawElementProvider (from any module that
// resolved it in the loaded uiautomationcore.dll) lands in keep_handed_provider: an absolute
// jump written over the function's first bytes, which are put back afterwards.
class ProviderCatch {
public:
    // Reports failure through the error text and leaves entry_ null, which armed() shows and which
    // keeps the destructor from writing anything.
    explicit ProviderCatch(std::string& error) {
        HMODULE core = LoadLibraryW(L"uiautomationcore.dll");
        if (!core) {
            error = "uiautomationcore.dll is not there";
            return;
        }
        entry_ = reinterpret_cast<unsigned char*>(reinterpret_cast<void*>(GetProcAddress(core, "UiaReturnRawElementProvider")));
        if (!entry_) {
            error = "uiautomationcore.dll has no UiaReturnRawElementProvider";
            return;
        }
        // mov rax, <address>; jmp rax
        unsigned char jump[kSize] = {0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xE0};
        const auto target = reinterpret_cast<std::uintptr_t>(&keep_handed_provider);
        // The address fills the eight zero bytes at offsets 2 to 9, lowest byte first:
        // 0x00007FF612345678 becomes 78 56 34 12 F6 7F 00 00. The x64 calling convention passes no
        // argument in rax, so the replacement receives the caller's four arguments untouched.
        std::memcpy(jump + 2, &target, sizeof target);
        if (!VirtualProtect(entry_, kSize, PAGE_EXECUTE_READWRITE, &protection_)) {
            error = "the entry of UiaReturnRawElementProvider cannot be written (" + std::to_string(GetLastError()) + ")";
            // Nothing has been written yet, so the destructor must not restore: saved_ still holds
            // zeros.
            entry_ = nullptr;
            return;
        }
        // The original bytes have to be saved before the jump goes over them; they are the only
        // copy the destructor can put back.
        std::memcpy(saved_, entry_, kSize);
        std::memcpy(entry_, jump, kSize);
        // The processor may still hold the old instructions for this address, so the cache is
        // flushed after each write, here and in the destructor.
        FlushInstructionCache(GetCurrentProcess(), entry_, kSize);
    }
    ProviderCatch(const ProviderCatch&) = delete;
    ProviderCatch& operator=(const ProviderCatch&) = delete;
    // Undoes the constructor in reverse: the bytes go back while the page is still writable, and
    // then the page gets its former protection.
    ~ProviderCatch() {
        if (!entry_) return;
        std::memcpy(entry_, saved_, kSize);
        // VirtualProtect fails when it is given no place for the previous protection, so the
        // unneeded value still needs a variable.
        DWORD ignored = 0;
        VirtualProtect(entry_, kSize, protection_, &ignored);
        FlushInstructionCache(GetCurrentProcess(), entry_, kSize);
    }
    bool armed() const { return entry_ != nullptr; }

private:
    // Length of the jump: 2 bytes of mov opcode, 8 of address and 2 of jmp. The same count is
    // saved, overwritten and restored, so a change to the jump's encoding has to change it too.
    static constexpr std::size_t kSize = 12;
    unsigned char* entry_ = nullptr;
    unsigned char saved_[kSize] = {};
    DWORD protection_ = 0;
};

// A property's value, cleared at the end of its scope.
struct Property {
    // VariantInit makes the value VT_EMPTY, so VariantClear is valid even when the provider wrote
    // nothing. Copying is deleted because two copies would free the same string.
    Property() { VariantInit(&value); }
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;
    ~Property() { VariantClear(&value); }
    VARIANT value;
};

// Builds the snapshot of one element. A property counts when the call succeeds and the variant has
// the expected type, since a provider may succeed with VT_EMPTY for a property it does not
// support. Otherwise the field keeps its default: type 0, an empty name, or no enabled state.
UiaElement describe(const UiaProvider& provider, int depth) {
    UiaElement element;
    element.depth = depth;
    element.provider = provider;
    IRawElementProviderSimple* simple = provider.get();
    {
        Property type;
        if (SUCCEEDED(simple->GetPropertyValue(UIA_ControlTypePropertyId, &type.value)) && type.value.vt == VT_I4)
            element.control_type = type.value.lVal;
    }
    {
        Property name;
        if (SUCCEEDED(simple->GetPropertyValue(UIA_NamePropertyId, &name.value)) && name.value.vt == VT_BSTR)
            element.name = narrow(std::wstring_view(name.value.bstrVal, SysStringLen(name.value.bstrVal)));
    }
    {
        Property enabled;
        if (SUCCEEDED(simple->GetPropertyValue(UIA_IsEnabledPropertyId, &enabled.value)) && enabled.value.vt == VT_BOOL)
            element.enabled = enabled.value.boolVal != VARIANT_FALSE;
    }
    // The order of this table becomes the order of element.patterns, and so the order of the names
    // in an outline line.
    const struct {
        UiaPattern pattern;
        PATTERNID id;
    } patterns[] = {{UiaPattern::Invoke, UIA_InvokePatternId},
                    {UiaPattern::Toggle, UIA_TogglePatternId},
                    {UiaPattern::Value, UIA_ValuePatternId},
                    {UiaPattern::ExpandCollapse, UIA_ExpandCollapsePatternId}};
    for (const auto& p : patterns) {
        ComPtr<IUnknown> offered;
        // A provider can succeed and still give a null pointer, which means that the pattern is
        // not offered, so both are checked.
        if (SUCCEEDED(simple->GetPatternProvider(p.id, offered.out())) && offered) element.patterns.push_back(p.pattern);
    }
    return element;
}

// QueryInterface adds a reference to what it returns, and the UiaProvider adopts it, so no further
// AddRef is needed.
UiaProvider simple_of(IRawElementProviderFragment* fragment) {
    IRawElementProviderSimple* simple = nullptr;
    if (FAILED(fragment->QueryInterface(__uuidof(IRawElementProviderSimple), reinterpret_cast<void**>(&simple))))
        return UiaProvider();
    return UiaProvider(simple);
}

// The element in that direction from the provider's, or none.
UiaProvider navigate(const UiaProvider& from, NavigateDirection direction) {
    ComPtr<IRawElementProviderFragment> fragment;
    if (FAILED(from.get()->QueryInterface(__uuidof(IRawElementProviderFragment), fragment.out_void())))
        return UiaProvider();
    ComPtr<IRawElementProviderFragment> next;
    // At the edge of the tree Navigate succeeds with a null fragment. That ends the loops in
    // walk_below in the same way as a failure does.
    if (FAILED(fragment->Navigate(direction, next.out())) || !next) return UiaProvider();
    return simple_of(next.get());
}

// Appends the elements below parent in pre-order: a child, then its whole subtree, then the next
// sibling. Each UiaProvider keeps its element alive while the recursion is below it.
void walk_below(const UiaProvider& parent, int depth, std::vector<UiaElement>& out) {
    // A bound on a tree that never ends (a provider that navigates in a circle).
    if (depth > 40 || out.size() > 2000) return;
    for (UiaProvider child = navigate(parent, NavigateDirection_FirstChild); child;
         child = navigate(child, NavigateDirection_NextSibling)) {
        out.push_back(describe(child, depth));
        walk_below(child, depth + 1, out);
        // The check at the top ends only the nested call; this one also ends the sibling loop,
        // which a circular NextSibling would keep running. The push that brings the list to 2001
        // entries is the last, as each caller up the recursion then returns here too.
        if (out.size() > 2000) return;
    }
}

// Fetches the pattern object live from the provider and asks it for the typed interface;
// element.patterns is not consulted. An element without a provider gives false, as does a pattern
// that is not offered.
template <typename Pattern>
bool pattern_of(const UiaElement& element, PATTERNID id, ComPtr<Pattern>& out) {
    if (!element.provider) return false;
    ComPtr<IUnknown> offered;
    if (FAILED(element.provider.get()->GetPatternProvider(id, offered.out())) || !offered) return false;
    return SUCCEEDED(offered->QueryInterface(__uuidof(Pattern), out.out_void())) && out;
}

}  // namespace

UiaProvider::UiaProvider(const UiaProvider& other) : provider_(other.provider_) {
    if (provider_) provider_->AddRef();
}

UiaProvider& UiaProvider::operator=(const UiaProvider& other) {
    if (this != &other) {
        // Taking the new reference before dropping the old one keeps the object alive when both
        // sides point to the same provider.
        if (other.provider_) other.provider_->AddRef();
        if (provider_) provider_->Release();
        provider_ = other.provider_;
    }
    return *this;
}

UiaProvider::~UiaProvider() {
    if (provider_) provider_->Release();
}

std::string uia_control_type_name(int control_type) {
    // UIA_ButtonControlTypeId (50000) to UIA_AppBarControlTypeId (50040)
    static const char* const kNames[] = {
        "Button", "Calendar", "CheckBox", "ComboBox", "Edit", "Hyperlink", "Image", "ListItem", "List",
        "Menu", "MenuBar", "MenuItem", "ProgressBar", "RadioButton", "ScrollBar", "Slider", "Spinner",
        "StatusBar", "Tab", "TabItem", "Text", "ToolBar", "ToolTip", "Tree", "TreeItem", "Custom", "Group",
        "Thumb", "DataGrid", "DataItem", "Document", "SplitButton", "Window", "Pane", "Header",
        "HeaderItem", "Table", "TitleBar", "Separator", "SemanticZoom", "AppBar"};
    // The identifiers are consecutive, so the distance from Button is the index: 50004 gives 4,
    // "Edit". An element without a type has 0, which gives a negative index and the text "type 0".
    const int index = control_type - UIA_ButtonControlTypeId;
    if (index >= 0 && index < static_cast<int>(std::size(kNames))) return kNames[index];
    return "type " + std::to_string(control_type);
}

std::string uia_outline(const std::vector<UiaElement>& elements) {
    // Indexed by the numeric value of UiaPattern, so the names must stay in the order of that
    // enum.
    static const char* const kPatternNames[] = {"Invoke", "Toggle", "Value", "ExpandCollapse"};
    std::string out;
    for (const UiaElement& e : elements) {
        // Depth 1 gives no blanks, depth 2 gives two and depth 3 gives four. Depth 0 is held at
        // none, because the subtraction would go negative before the cast to an unsigned size.
        out.append(static_cast<std::size_t>(e.depth > 1 ? 2 * (e.depth - 1) : 0), ' ');
        out += uia_control_type_name(e.control_type) + " \"" + e.name + "\" ";
        out += !e.enabled ? "(no enabled state)" : *e.enabled ? "enabled" : "disabled";
        for (UiaPattern p : e.patterns) out += std::string(" ") + kPatternNames[static_cast<int>(p)];
        out += "\n";
    }
    return out;
}

std::optional<UiaWindow> UiaWindow::take_root(HWND window, std::string& error) {
    if (!IsWindow(window)) {
        error = "no such window";
        return std::nullopt;
    }
    // Clears what an earlier call may have left, so that the checks below speak of this message
    // alone.
    if (g_handed_provider) g_handed_provider->Release();
    g_handed_provider = nullptr;
    g_handed_count = 0;
    LRESULT answer = 0;
    {
        // The inner scope removes the jump as soon as the message is answered. SendMessageW
        // returns after the window procedure has run, so a provider handed over during the message
        // is already kept by then.
        ProviderCatch caught(error);
        if (!caught.armed()) return std::nullopt;
        answer = SendMessageW(window, WM_GETOBJECT, 0, static_cast<LPARAM>(UiaRootObjectId));
    }
    if (!g_handed_provider) {
        wchar_t title[256] = L"";
        GetWindowTextW(window, title, 256);
        error = (g_handed_count == 0 ? "the window handed no UI Automation provider to the system (WM_GETOBJECT answered " +
                                           std::to_string(static_cast<long long>(answer)) + ")"
                                     : std::string("the window handed a null UI Automation provider to the system")) +
                ", window \"" + narrow(title) + "\"";
        return std::nullopt;
    }
    UiaWindow taken;
    // The assignment copies: it adds a reference for root_, and the temporary then releases the
    // one it adopted, which leaves exactly one. The global must be cleared afterwards, or the next
    // take_root would release a reference that it no longer owns.
    taken.root_ = UiaProvider(g_handed_provider);  // takes over the kept reference
    g_handed_provider = nullptr;
    return taken;
}

std::vector<UiaElement> UiaWindow::walk() const {
    std::vector<UiaElement> out;
    if (!root_) return out;
    out.push_back(describe(root_, 0));
    walk_below(root_, 1, out);
    return out;
}

std::vector<UiaElement> UiaWindow::elements_below() const {
    std::vector<UiaElement> out;
    if (root_) walk_below(root_, 1, out);
    return out;
}

// With duplicates the first in walk order wins. The element is moved out of a temporary list and
// stays usable, since it carries its own provider reference.
std::optional<UiaElement> UiaWindow::find(int control_type, const std::string& name) const {
    for (UiaElement& e : elements_below())
        if (e.control_type == control_type && e.name == name) return std::move(e);
    return std::nullopt;
}

HRESULT uia_invoke(const UiaElement& element) {
    ComPtr<IInvokeProvider> invoke;
    if (!pattern_of(element, UIA_InvokePatternId, invoke)) return E_NOINTERFACE;
    return invoke->Invoke();
}

HRESULT uia_toggle(const UiaElement& element) {
    ComPtr<IToggleProvider> toggle;
    if (!pattern_of(element, UIA_TogglePatternId, toggle)) return E_NOINTERFACE;
    return toggle->Toggle();
}

// The number is the ToggleState value: 0 for off, 1 for on, 2 for indeterminate. The initial value
// is not returned when the call fails.
std::optional<int> uia_toggle_state(const UiaElement& element) {
    ComPtr<IToggleProvider> toggle;
    ToggleState state = ToggleState_Indeterminate;
    if (!pattern_of(element, UIA_TogglePatternId, toggle) || FAILED(toggle->get_ToggleState(&state))) return std::nullopt;
    return static_cast<int>(state);
}

std::optional<std::string> uia_value(const UiaElement& element) {
    ComPtr<IValueProvider> value;
    BSTR text = nullptr;
    if (!pattern_of(element, UIA_ValuePatternId, value) || FAILED(value->get_Value(&text))) return std::nullopt;
    // The string is copied out before the BSTR, which belongs to the caller, is freed.
    // SysStringLen gives 0 for a null BSTR, so a null value reads as empty text.
    std::string out = narrow(std::wstring_view(text, SysStringLen(text)));
    SysFreeString(text);
    return out;
}

std::optional<bool> uia_value_is_read_only(const UiaElement& element) {
    ComPtr<IValueProvider> value;
    BOOL read_only = FALSE;
    if (!pattern_of(element, UIA_ValuePatternId, value) || FAILED(value->get_IsReadOnly(&read_only))) return std::nullopt;
    return read_only != FALSE;
}

HRESULT uia_set_value(const UiaElement& element, const std::string& text) {
    ComPtr<IValueProvider> value;
    if (!pattern_of(element, UIA_ValuePatternId, value)) return E_NOINTERFACE;
    // The temporary wide string lives until the end of this statement, so the pointer is valid for
    // the length of the call.
    return value->SetValue(wide(text).c_str());
}

HRESULT uia_expand(const UiaElement& element) {
    ComPtr<IExpandCollapseProvider> expand;
    if (!pattern_of(element, UIA_ExpandCollapsePatternId, expand)) return E_NOINTERFACE;
    return expand->Expand();
}

HRESULT uia_collapse(const UiaElement& element) {
    ComPtr<IExpandCollapseProvider> expand;
    if (!pattern_of(element, UIA_ExpandCollapsePatternId, expand)) return E_NOINTERFACE;
    return expand->Collapse();
}

// The number is the ExpandCollapseState value: 0 collapsed, 1 expanded, 2 partially expanded, 3
// leaf node.
std::optional<int> uia_expand_collapse_state(const UiaElement& element) {
    ComPtr<IExpandCollapseProvider> expand;
    ExpandCollapseState state = ExpandCollapseState_LeafNode;
    if (!pattern_of(element, UIA_ExpandCollapsePatternId, expand) || FAILED(expand->get_ExpandCollapseState(&state)))
        return std::nullopt;
    return static_cast<int>(state);
}

}  // namespace vorpa::test
