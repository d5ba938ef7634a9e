// The symbols of the Qt Test library that the inline event helpers of its headers refer to, for
// programs that drive Qt from GoogleTest: no Qt Test function runs, so no Qt Test state exists
// beyond the simulated pointer's.
#include <QtTest/qtestcase.h>
#include <QtTest/qtestkeyboard.h>
#include <QtTest/qtestmouse.h>

// The buttons held by the simulated mouse.
namespace QTestPrivate {
Qt::MouseButtons qtestMouseButtons = Qt::NoButton;
}

namespace QTest {

// The simulated clock that stamps mouse events (the header's helpers advance it, past the
// double-click interval after each release).
int lastMouseTimestamp = 0;

// No pause between simulated events.
int defaultMouseDelay() { return 0; }
int defaultKeyDelay() { return 0; }

// The text a simulated key event carries: the character of a printable key (letters in lower
// case, as typed without Shift), the control character of Backspace, Tab, Return, Enter and
// Escape, and none for every other key (arrows, function keys, Backtab, Menu, ...).
char keyToAscii(Qt::Key key) {
    switch (key) {
    case Qt::Key_Backspace:
        return '\b';
    case Qt::Key_Tab:
        return '\t';
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return '\r';
    case Qt::Key_Escape:
        return '\x1b';
    default:
        break;
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return char('a' + (key - Qt::Key_A));
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde)
        return char(key);
    return 0;
}

// Outside QTest::qExec no Qt Test function runs, so none has failed (QSignalSpy::wait asks).
bool runningTest() { return false; }
bool currentTestFailed() { return false; }

}  // namespace QTest
