/*
 * Turns a runtime step that did not end ready into the user's message and outcome code.
 */
#include "core/runtime_setup.h"

#include <cassert>

namespace vorpa {

TaskOutcome outcome_from_runtime_result(const RuntimeSetupResult& result) {
    assert(!result.is_ready());
    switch (result.kind) {
        case RuntimeSetupResult::Kind::RebootRequired:
            return {"安装已完成。请重启电脑，再从桌面或开始菜单打开 Vorpa。", OutcomeCode::RebootRequired};
        case RuntimeSetupResult::Kind::RebootInitiated:
            return {"电脑正在重启。重启完成后，请从桌面或开始菜单打开 Vorpa。", OutcomeCode::Rebooting};
        // Where assert is compiled out, a Ready result also leaves the switch here and ends as
        // AppNotReady.
        case RuntimeSetupResult::Kind::Ready:
        case RuntimeSetupResult::Kind::Failed:
            break;
    }
    return {"程序已安装，环境配置未完成。" + result.error, OutcomeCode::AppNotReady};
}

}  // namespace vorpa
