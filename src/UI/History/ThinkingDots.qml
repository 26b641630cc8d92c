import QtQuick
import app.kolu.ui

// Three dots that swell in a wave from left to right while an answer has
// not written anything yet. At most ten frames a second; still at 0.6
// opacity when motion is to be reduced.
Row {
    id: dots

    property bool reduceMotion: ReduceMotion.enabled
    // Three times the seconds since a fixed date; 0 while motion is reduced.
    property real phase: 0

    function opacityOf(i) {
        return dots.reduceMotion ? 0.6 : 0.3 + 0.7 * (0.5 + 0.5 * Math.sin(dots.phase - 0.9 * i));
    }

    height: 24
    spacing: 6
    Accessible.name: "Thinking"

    Timer {
        interval: 100
        repeat: true
        triggeredOnStart: true
        running: dots.visible && !dots.reduceMotion
        onTriggered: dots.phase = 3 * Date.now() / 1000
    }

    Repeater {
        model: 3
        Rectangle {
            required property int index
            anchors.verticalCenter: parent.verticalCenter
            width: 6
            height: 6
            radius: 3
            color: Theme.inkSoft
            opacity: dots.opacityOf(index)
        }
    }
}
