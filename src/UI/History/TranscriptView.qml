import QtQuick
import QtQuick.Controls.Basic
import app.kolu.ui

// One conversation as a column of questions and answers, oldest first,
// built lazily as rows come into view. While the conversation moves on the
// view follows its end: a growing answer at once, a new or removed entry
// with an easing scroll. Another conversation opens at its top.
ListView {
    id: list

    // A TranscriptModel.
    property QtObject transcript
    property bool reduceMotion: ReduceMotion.enabled

    readonly property real columnWidth: Math.max(0, Math.min(680, width - 64))
    // Set by a follow, until the user scrolls or another conversation opens:
    // rows that take their final height after the scroll keep the end in view.
    property bool pinnedToEnd: false

    model: transcript
    spacing: 34
    topMargin: 8
    bottomMargin: 24
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

    delegate: EntryView {
        x: (list.width - list.columnWidth) / 2
        width: list.columnWidth
        transcript: list.transcript
        reduceMotion: list.reduceMotion
    }

    // The "end" anchor below the last entry.
    footer: Item { width: list.width; height: 1 }

    NumberAnimation {
        id: easeToEnd
        target: list
        property: "contentY"
        duration: 500
        easing.type: Easing.OutCubic
        onFinished: if (list.pinnedToEnd) list.scrollToEnd()
    }

    onContentHeightChanged: if (pinnedToEnd && !easeToEnd.running) Qt.callLater(list.scrollToEnd)
    onHeightChanged: if (pinnedToEnd && !easeToEnd.running) Qt.callLater(list.scrollToEnd)
    onMovementStarted: {
        easeToEnd.stop();
        pinnedToEnd = false;
    }

    // Scrolls so the bottom margin below the "end" anchor shows; the rows
    // near the end are made first, so their heights are known.
    function scrollToEnd() {
        list.positionViewAtEnd();
        list.contentY = Math.max(list.originY - list.topMargin,
                                 list.originY + list.contentHeight + list.bottomMargin - list.height);
    }

    function scrollToTop() {
        easeToEnd.stop();
        list.pinnedToEnd = false;
        list.positionViewAtBeginning();
        list.contentY = list.originY - list.topMargin;
    }

    function showEnd() {
        easeToEnd.stop();
        list.scrollToEnd();
    }

    function easeEnd() {
        easeToEnd.stop();
        const from = list.contentY;
        list.scrollToEnd();
        const to = list.contentY;
        if (Math.abs(to - from) < 1)
            return;
        list.contentY = from;
        easeToEnd.from = from;
        easeToEnd.to = to;
        easeToEnd.restart();
    }

    Connections {
        target: list.transcript
        // After the rows have taken their new height.
        function onFollowRequested(animated) {
            list.pinnedToEnd = true;
            Qt.callLater(animated ? list.easeEnd : list.showEnd);
        }
        function onModelReset() {
            Qt.callLater(list.scrollToTop);
        }
    }
}
