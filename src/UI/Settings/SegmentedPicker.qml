import QtQuick
import QtQuick.Controls.Basic

// A row of segments, one of them shown as chosen. It keeps no choice of its
// own: a click on an enabled segment is only reported.
Rectangle {
    id: picker

    property var names: []
    property int shownIndex: -1
    // Per segment; a missing entry counts as enabled.
    property var segmentEnabled: []
    signal picked(int index)

    FormPalette { id: colors }

    implicitWidth: segments.implicitWidth + 4
    implicitHeight: 26
    radius: 7
    color: colors.separator
    opacity: enabled ? 1 : 0.6

    Row {
        id: segments
        x: 2
        y: 2
        height: parent.height - 4

        Repeater {
            model: picker.names

            AbstractButton {
                id: segment
                required property int index
                required property string modelData
                readonly property bool chosen: index === picker.shownIndex

                objectName: "segment" + index
                height: segments.height
                implicitWidth: Math.max(96, label.implicitWidth + 28)
                enabled: index >= picker.segmentEnabled.length || picker.segmentEnabled[index]
                checkable: false
                onClicked: if (!chosen) picker.picked(index)

                background: Rectangle {
                    radius: 5
                    color: segment.chosen ? colors.box : "transparent"
                    border.color: segment.chosen ? colors.border : "transparent"
                    border.width: 1
                }
                contentItem: Text {
                    id: label
                    text: segment.modelData
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.weight: segment.chosen ? Font.Medium : Font.Normal
                    color: colors.text
                    opacity: segment.enabled ? 1 : 0.35
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }
    }
}
