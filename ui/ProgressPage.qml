import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// A task from its start to its result: the stage as the title, the bar with its percentage and
// detail line, the cancel controls; afterwards the result title, the result message and the
// result buttons. A view of the window's properties only.
Item {
    id: page

    property var window: null

    readonly property bool busy: window ? window.busy : false
    readonly property bool progress_visible: window ? window.progress_visible : false
    readonly property real progress: window ? window.progress : 0
    readonly property string progress_detail: window ? window.progress_detail : ""
    readonly property string status_text: window ? window.status_text : ""
    readonly property bool failed: window ? window.failed : false
    readonly property bool cancelled: window ? window.cancelled : false
    readonly property string restart_notice: window ? window.restart_notice : ""
    readonly property bool uninstalled: window ? window.uninstalled : false
    readonly property bool can_cancel: window ? window.can_cancel : false
    readonly property bool cancelling: window ? window.cancelling : false
    readonly property bool environment_step: window ? window.environment_step : false
    readonly property bool cancel_dialog_open: window ? window.cancel_dialog_open : false

    readonly property bool has_result_area: failed || restart_notice !== "" || uninstalled

    readonly property string title_text: {
        if (restart_notice !== "")
            return restart_notice
        if (uninstalled)
            return "卸载完成"
        if (cancelled)
            return "已取消"
        if (failed)
            return "操作未完成"
        return status_text
    }

    // progress × 100 in single precision, rounded half away from zero.
    function percent_text(value) {
        const scaled = Math.fround(Math.fround(value) * 100)
        const rounded = scaled < 0 ? -Math.floor(-scaled + 0.5) : Math.floor(scaled + 0.5)
        return (rounded === 0 ? 0 : rounded) + "%"
    }

    readonly property real fill_fraction: progress > 0 ? (progress < 1 ? progress : 1) : 0

    ColumnLayout {
        x: 20
        y: 20
        width: 558
        height: page.height - 40
        spacing: 8

        Loader {
            objectName: "ProgressTrack"
            active: page.progress_visible && page.busy
            visible: active
            Layout.fillWidth: true
            Layout.minimumHeight: 14
            Layout.maximumHeight: 14
            Layout.preferredHeight: 14
            sourceComponent: Rectangle {
                objectName: "progress_track"
                radius: 2
                color: "#F0E8DF"

                Rectangle {
                    id: fill
                    objectName: "progress_fill"
                    x: 0
                    y: 0
                    width: page.fill_fraction * parent.width
                    height: 14
                    radius: 2
                    color: "#06B025"

                    // The highlight is drawn only inside the fill.
                    Item {
                        objectName: "progress_fill_clip"
                        anchors.fill: parent
                        clip: true

                        Loader {
                            objectName: "ProgressTrackPart"
                            active: page.environment_step
                            visible: active
                            width: 65
                            height: 14
                            x: item ? item.sweep_x : -65
                            sourceComponent: Rectangle {
                                // One sweep every 1800 ms of the animation clock.
                                property real phase: 0
                                readonly property real sweep_x: phase * (fill.width + 65) - 65
                                NumberAnimation on phase {
                                    from: 0
                                    to: 1
                                    duration: 1800
                                    loops: Animation.Infinite
                                }
                                gradient: Gradient {
                                    orientation: Gradient.Horizontal
                                    GradientStop { position: 0.0; color: "#00FFFFFF" }
                                    GradientStop { position: 0.5; color: "#55FFFFFF" }
                                    GradientStop { position: 1.0; color: "#00FFFFFF" }
                                }
                            }
                        }
                    }
                }
            }
        }

        RowLayout {
            objectName: "progress_title_row"
            Layout.fillWidth: true
            Layout.fillHeight: false
            spacing: 12

            Text {
                objectName: "progress_title"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.minimumHeight: implicitHeight
                Layout.alignment: Qt.AlignTop
                text: page.title_text
                font.pixelSize: 14
                color: page.failed ? "#9C2C1B" : "#39312B"
                horizontalAlignment: Text.AlignLeft
                verticalAlignment: Text.AlignTop
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Loader {
                objectName: "ProgressPercentLabel"
                active: page.progress_visible && page.busy
                visible: active
                Layout.fillHeight: true
                // Whole pixels, so that the row's right end stays at its edge.
                Layout.minimumWidth: Math.ceil(implicitWidth)
                Layout.maximumWidth: Math.ceil(implicitWidth)
                Layout.preferredWidth: Math.ceil(implicitWidth)
                sourceComponent: Text {
                    text: page.percent_text(page.progress)
                    font.pixelSize: 14
                    color: "#39312B"
                    horizontalAlignment: Text.AlignLeft
                    verticalAlignment: Text.AlignTop
                    wrapMode: Text.NoWrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }

        Loader {
            objectName: "ProgressDetailLine"
            active: page.progress_visible && page.busy && page.progress_detail !== ""
            visible: active
            Layout.fillWidth: true
            Layout.minimumHeight: implicitHeight
            Layout.maximumHeight: implicitHeight
            Layout.preferredHeight: implicitHeight
            sourceComponent: Text {
                text: page.progress_detail
                font.pixelSize: 12
                color: "#635A51"
                horizontalAlignment: Text.AlignLeft
                verticalAlignment: Text.AlignTop
                wrapMode: Text.NoWrap
                elide: Text.ElideNone
                clip: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        Loader {
            objectName: "ResultScrollArea"
            active: page.has_result_area
            visible: active
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 50
            Layout.preferredHeight: 0
            sourceComponent: ScrollView {
                id: area
                clip: true
                // Only the message is read out: the scroll view is a container, which the ready-made
                // control would otherwise expose as a pane around it.
                Accessible.ignored: true
                // The column gives the area its size; its content must not feed back into it.
                implicitWidth: 0
                implicitHeight: 0
                contentWidth: availableWidth
                contentHeight: Math.max(availableHeight, result.height)
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                // A message taller than the area scrolls; the bar shows whenever it can.
                ScrollBar.vertical.policy: contentHeight > availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

                Text {
                    id: result
                    objectName: "result_text"
                    x: 0
                    y: Math.max(0, (area.availableHeight - height) / 2)
                    width: 558
                    text: page.status_text
                    font.pixelSize: 13
                    color: page.uninstalled ? "#39312B" : "#63392D"
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignLeft
                    verticalAlignment: Text.AlignTop
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }

        Loader {
            objectName: "ProgressPagePart"
            active: !page.has_result_area
            visible: active
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 0
            Layout.preferredHeight: 0
            sourceComponent: Item {}
        }

        RowLayout {
            objectName: "progress_buttons"
            Layout.fillWidth: true
            Layout.minimumHeight: 34
            Layout.maximumHeight: 34
            Layout.preferredHeight: 34
            spacing: 12

            Loader {
                objectName: "ViewLogButton"
                active: page.failed && !page.busy
                visible: active
                Layout.minimumWidth: 53
                Layout.maximumWidth: 53
                Layout.preferredWidth: 53
                Layout.fillHeight: true
                sourceComponent: BrandButton {
                    variant: BrandButton.Link
                    text: "查看日志"
                    onClicked: page.window.view_log()
                }
            }

            Item {
                objectName: "progress_button_spacer"
                Layout.fillWidth: true
                Layout.fillHeight: true
            }

            Loader {
                objectName: "CancelBlockedNote"
                active: page.busy && !page.can_cancel && !page.cancelling && page.progress < 1
                visible: active
                Layout.minimumWidth: Math.ceil(implicitWidth)
                Layout.maximumWidth: Math.ceil(implicitWidth)
                Layout.preferredWidth: Math.ceil(implicitWidth)
                Layout.fillHeight: true
                sourceComponent: Text {
                    text: "当前步骤暂不可取消，请稍候"
                    font.pixelSize: 12
                    color: "#635A51"
                    horizontalAlignment: Text.AlignLeft
                    verticalAlignment: Text.AlignVCenter
                    wrapMode: Text.NoWrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            Loader {
                objectName: "CancelButton"
                active: page.busy
                visible: active
                Layout.minimumWidth: 94
                Layout.maximumWidth: 94
                Layout.preferredWidth: 94
                Layout.fillHeight: true
                sourceComponent: BrandButton {
                    id: cancelButton
                    text: page.cancelling ? "正在取消" : "取消"
                    enabled: page.can_cancel && !page.cancel_dialog_open
                    onClicked: page.window.request_cancel()

                    // When the cancel dialog closes during the task, the focus comes back here,
                    // or to the window's focus holder while this button is disabled. Decided
                    // once the writes that closed the dialog are all done.
                    Connections {
                        target: page.window
                        function onCancel_dialog_openChanged() {
                            const w = page.window
                            const button = cancelButton
                            Qt.callLater(() => {
                                if (w.cancel_dialog_open || !w.busy)
                                    return
                                if (button && button.enabled)
                                    button.take_focus()
                                else
                                    w.focus_holder.forceActiveFocus()
                            })
                        }
                    }
                }
            }

            Loader {
                objectName: "BackButton"
                active: (page.failed || page.cancelled) && !page.busy
                visible: active
                Layout.minimumWidth: 94
                Layout.maximumWidth: 94
                Layout.preferredWidth: 94
                Layout.fillHeight: true
                sourceComponent: BrandButton {
                    variant: BrandButton.Subtle
                    text: "返回"
                    // The writes remove this page: they run once the click has been dealt with.
                    onClicked: {
                        const w = page.window
                        Qt.callLater(() => {
                            w.status_text = ""
                            w.failed = false
                            w.cancelled = false
                        })
                    }
                }
            }

            Loader {
                objectName: "RetryButton"
                active: (page.failed || page.cancelled) && !page.busy
                visible: active
                Layout.minimumWidth: 112
                Layout.maximumWidth: 112
                Layout.preferredWidth: 112
                Layout.fillHeight: true
                sourceComponent: BrandButton {
                    variant: BrandButton.Primary
                    text: "重试"
                    onClicked: page.window.retry_task()
                }
            }

            Loader {
                objectName: "CloseResultButton"
                active: !page.busy && (page.restart_notice !== "" || page.uninstalled)
                visible: active
                Layout.minimumWidth: 112
                Layout.maximumWidth: 112
                Layout.preferredWidth: 112
                Layout.fillHeight: true
                sourceComponent: BrandButton {
                    variant: BrandButton.Primary
                    text: "关闭"
                    onClicked: page.window.close_window()
                }
            }
        }
    }
}
