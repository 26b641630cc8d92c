import QtQuick
import QtQuick.Controls.Basic
import app.kolu.ui

// The presence panel's content: the quiet status line, the composer for a
// typed question and the orb, or, while a drawing is on stage, the small orb
// with its replay and close controls. The hosting window takes this item's
// implicit size. Frames of everything clickable go to the panel's UI state
// so the window can let the mouse through everywhere else.
Item {
    id: root

    required property QtObject model
    required property QtObject ui

    // The close control, or Escape while the content has the keyboard focus.
    signal closeRequested()
    // The quiet line was tapped while KOLU is not set up or failed to start.
    signal setupRequested()

    readonly property bool staged: ui.staged
    readonly property real padding: staged ? 0 : 10
    readonly property bool quietShown: !staged && vm.quietLine !== ""
    readonly property bool composerShown: !staged && ui.typeMode

    // A tooltip is drawn inside the window and would be cut at its edges.
    // Staged, the window keeps room beside the controls for the widest of
    // theirs, and above the small orb for its own; the orb stays in the corner.
    readonly property string replayHelp: "Play the explanation again"
    readonly property var tip: ToolTip.toolTip
    readonly property real tipGap: 6
    readonly property real tipRoomWidth: Math.ceil(widestTip.advanceWidth + 2 * tip.padding + tipGap + tip.margins)
    // The orb's tooltip sits 3 px above the orb's disc.
    readonly property real tipRoomHeight: Math.max(0, Math.ceil(widestTip.height + 2 * tip.padding + 3 + tip.margins
                                                                - (orbBox.width - orbArea.width) / 2))
    // Every tooltip this content shows; the shared one serves the other windows too.
    readonly property var tips: [tip, replayControl.tip, closeControl.tip]

    implicitWidth: staged ? orbRow.width + tipRoomWidth : 440
    implicitHeight: column.y + column.height
    focus: true

    Keys.onEscapePressed: root.closeRequested()

    PanelViewModel {
        id: vm
        model: root.model
        ui: root.ui
        onSetupRequested: root.setupRequested()
        // The field gives the focus back to the content, so Escape still reaches it.
        onSubmitted: root.forceActiveFocus()
    }

    Connections {
        target: root.ui
        function onFocusRequestChanged() { field.forceActiveFocus(); }
    }

    // Typing mode and the quiet line's text change with the same short,
    // settling motion.
    component Settle: NumberAnimation { duration: 300; easing.type: Easing.OutCubic }
    // The slots make and give up their room with a spring that settles in
    // about 0.3 s without overshooting.
    component SlotSpring: SpringAnimation { spring: 7; damping: 0.67; epsilon: 0.25 }

    // A round control beside the small orb.
    component StageControl: Button {
        id: control
        property string glyph
        property string help

        // Beside the control, away from the orb, so it covers neither.
        readonly property alias tip: ownTip
        property real tipGap

        implicitWidth: 26
        implicitHeight: 26
        padding: 0
        hoverEnabled: true
        Accessible.name: help

        ToolTip {
            id: ownTip
            visible: control.hovered
            delay: 600
            text: control.help
            x: -width - control.tipGap
            y: (control.height - height) / 2
        }

        contentItem: Text {
            text: control.glyph
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.weight: Font.DemiBold
            color: "white"
            opacity: control.down ? 0.6 : 0.9
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: width / 2
            color: Qt.rgba(0, 0, 0, control.hovered ? 0.6 : 0.5)
            border.width: 0.5
            border.color: Qt.rgba(1, 1, 1, 0.16)
        }
    }

    TextMetrics {
        id: widestTip
        font: root.tip.font
        text: root.replayHelp
    }

    Column {
        id: column
        x: root.staged ? root.implicitWidth - orbRow.width : root.padding
        y: root.staged ? root.tipRoomHeight : 0
        width: root.staged ? orbRow.width : root.implicitWidth - 2 * root.padding

        // The quiet line, with its gap to the next element. It stays in the
        // layout while it fades out, then gives its place up.
        Item {
            id: quietSlot
            width: column.width
            visible: root.quietShown || (!root.staged && quietCapsule.opacity > 0)
            height: visible ? quietCapsule.height + 10 : 0
            Behavior on height { SlotSpring {} }

            Rectangle {
                id: quietCapsule
                objectName: "quietLine"
                // Keeps the last sentence while the line fades away.
                property string shownText
                anchors.horizontalCenter: parent.horizontalCenter
                width: quietText.width + 24
                height: quietText.height + 12
                radius: height / 2
                color: Qt.rgba(0, 0, 0, 0.55)
                opacity: root.quietShown ? 1 : 0
                Behavior on opacity { Settle {} }

                Text {
                    id: quietText
                    x: 12
                    y: 6
                    width: Math.min(implicitWidth, column.width - 24)
                    text: quietCapsule.shownText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: Qt.rgba(1, 1, 1, 0.88)
                }

                MouseArea {
                    anchors.fill: parent
                    enabled: root.quietShown
                    onClicked: vm.tapQuietLine()
                }

                Accessible.role: Accessible.StaticText
                Accessible.name: shownText
            }

            Connections {
                target: vm
                function onQuietLineChanged() {
                    if (vm.quietLine !== "")
                        quietCapsule.shownText = vm.quietLine;
                }
            }
            Component.onCompleted: quietCapsule.shownText = vm.quietLine
        }

        // The composer: it fades in rising into place and sinks as it fades out.
        Item {
            id: composerSlot
            width: column.width
            visible: root.composerShown || (!root.staged && composer.opacity > 0)
            height: visible ? composer.height + 10 : 0
            Behavior on height { SlotSpring {} }

            Rectangle {
                id: composer
                objectName: "composer"
                width: parent.width
                height: Math.max(field.implicitHeight, stopButton.implicitHeight) + 20
                radius: height / 2
                color: Qt.rgba(0, 0, 0, 0.62)
                border.width: 0.5
                border.color: Qt.rgba(1, 1, 1, 0.14)
                opacity: root.composerShown ? 1 : 0
                Behavior on opacity { Settle {} }
                transform: Translate {
                    y: root.composerShown ? 0 : 8
                    Behavior on y { Settle {} }
                }

                TextField {
                    id: field
                    objectName: "questionField"
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 32 - (stopButton.visible ? stopButton.width + 10 : 0)
                    padding: 0
                    leftPadding: 0
                    rightPadding: 0
                    background: Item {}
                    enabled: vm.fieldEnabled
                    placeholderText: "Ask KOLU"
                    placeholderTextColor: Qt.rgba(1, 1, 1, enabled ? 0.45 : 0.3)
                    font.pixelSize: 15
                    color: Qt.rgba(1, 1, 1, enabled ? 1 : 0.5)
                    selectionColor: Qt.rgba(0.38, 0.56, 1, 0.6)
                    selectedTextColor: "white"
                    palette.text: "white"
                    palette.base: "black"
                    verticalAlignment: TextInput.AlignVCenter
                    Accessible.name: "Question"

                    text: root.ui.draft
                    onTextEdited: root.ui.draft = text
                    onAccepted: vm.submit()
                    onActiveFocusChanged: root.ui.fieldFocused = activeFocus
                }

                Button {
                    id: stopButton
                    objectName: "stopButton"
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    visible: vm.showStop
                    implicitWidth: 20
                    implicitHeight: 20
                    padding: 0
                    hoverEnabled: true
                    focusPolicy: Qt.NoFocus
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: "Stop"
                    Accessible.name: "Stop"
                    onClicked: vm.stop()
                    // A small filled, softly rounded square: sharper than any font's glyph.
                    contentItem: Item {
                        Rectangle {
                            anchors.centerIn: parent
                            width: 9
                            height: 9
                            radius: 2
                            color: "white"
                            opacity: stopButton.down ? 0.5 : 0.85
                        }
                    }
                    background: Item {}
                }
            }
        }

        Row {
            id: orbRow
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 6

            Column {
                id: stageControls
                visible: root.staged
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                StageControl {
                    id: replayControl
                    objectName: "replayControl"
                    visible: vm.canReplay
                    glyph: "\u21BA"
                    help: root.replayHelp
                    tipGap: root.tipGap
                    onClicked: vm.replay()
                }
                StageControl {
                    id: closeControl
                    objectName: "closeControl"
                    glyph: "\u2715"
                    help: "Stop (Esc)"
                    tipGap: root.tipGap
                    onClicked: root.closeRequested()
                }
            }

            Item {
                id: orbBox
                objectName: "orb"
                width: root.ui.orbBoxSide
                height: width

                PresenceOrbView {
                    anchors.fill: parent
                    mode: vm.presenceMode
                    paused: !root.ui.visible
                    levelSource: root.model
                }

                // Only the orb's disc answers the pointer, not the glow around it.
                MouseArea {
                    id: orbArea
                    readonly property real radius: width / 2
                    readonly property bool inCircle: containsMouse
                        && Math.hypot(mouseX - radius, mouseY - radius) <= radius

                    anchors.centerIn: parent
                    width: parent.width * root.ui.orbHitShare
                    height: width
                    hoverEnabled: true
                    containmentMask: QtObject {
                        function contains(point: point): bool {
                            return Math.hypot(point.x - orbArea.radius, point.y - orbArea.radius) <= orbArea.radius;
                        }
                    }
                    onInCircleChanged: root.ui.hovering = inCircle
                    onClicked: vm.tapOrb()

                    ToolTip.visible: inCircle
                    ToolTip.delay: 600
                    ToolTip.text: root.staged ? "Pause or continue" : "Type a question"
                }
            }
        }
    }

    // Frames are in this item's coordinates. Transforms are left out on
    // purpose: the composer's slide is decoration, not a move.
    function layoutRect(item) {
        let x = 0;
        let y = 0;
        for (let i = item; i && i !== root; i = i.parent) {
            x += i.x;
            y += i.y;
        }
        return Qt.rect(x, y, item.width, item.height);
    }

    function reportFrame(id, shown, item) {
        if (shown)
            ui.setControlFrame(id, layoutRect(item));
        else
            ui.removeControlFrame(id);
    }

    function reportFrames() {
        if (!ui)
            return;
        ui.orbFrame = layoutRect(orbBox);
        reportFrame("quiet", quietShown, quietCapsule);
        reportFrame("field", composerShown, composer);
        reportFrame("replay", staged && vm.canReplay, replayControl);
        reportFrame("close", staged, closeControl);
    }

    // The frame of the tooltip showing over this content.
    function reportTip() {
        if (!ui)
            return;
        let frame = Qt.rect(0, 0, 0, 0);
        for (const t of root.tips) {
            let over = false;
            for (let i = t && t.visible ? t.parent : null; i && !over; i = i.parent)
                over = i === root;
            if (!over)
                continue;
            // The background is where the popup really is, after it was kept inside the window.
            const shown = t.background ? t.background : t.contentItem;
            frame = shown.mapToItem(root, 0, 0, shown.width, shown.height);
        }
        ui.tipFrame = frame;
    }

    // Each tooltip's frame is reported anew whenever it shows, hides or moves.
    Instantiator {
        model: root.tips
        delegate: Connections {
            required property var modelData
            target: modelData
            function onVisibleChanged() { Qt.callLater(root.reportTip); }
            function onOpened() { Qt.callLater(root.reportTip); }
            function onParentChanged() { Qt.callLater(root.reportTip); }
            function onXChanged() { Qt.callLater(root.reportTip); }
            function onYChanged() { Qt.callLater(root.reportTip); }
            function onWidthChanged() { Qt.callLater(root.reportTip); }
            function onHeightChanged() { Qt.callLater(root.reportTip); }
        }
    }

    // Everything the reported frames depend on; positioners settle during
    // polish, so the report waits for the end of the turn.
    readonly property var frameInputs: [
        quietShown, composerShown, staged, vm.canReplay, column.x, column.y, column.width,
        quietSlot.y, quietCapsule.x, quietCapsule.width, quietCapsule.height,
        composerSlot.y, composer.width, composer.height,
        orbRow.x, orbRow.y, orbBox.x, orbBox.width,
        stageControls.y, replayControl.y, closeControl.y
    ]
    onFrameInputsChanged: Qt.callLater(reportFrames)
    Component.onCompleted: reportFrames()
    Component.onDestruction: {
        if (!ui)
            return;
        for (const id of ["quiet", "field", "replay", "close"])
            ui.removeControlFrame(id);
        ui.tipFrame = Qt.rect(0, 0, 0, 0);
    }
}
