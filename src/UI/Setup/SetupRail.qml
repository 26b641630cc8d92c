import QtQuick
import app.kolu.ui

// The setup window's left rail: KOLU's name and the four steps, the done ones
// (not the skipped ones) ticked in teal and the current one lit in amber. It only shows progress.
Rectangle {
    id: rail

    // The SetupStep value of the page shown.
    property int current: 0
    // The steps' names, in order.
    property var titles: []
    // The steps that are done (skipped ones are not), as SetupStep values.
    property var doneSteps: []
    // (step, current, done) -> what a screen reader says for a step's row.
    property var labelFor: function(step, current) { return ""; }

    implicitWidth: 210
    color: Qt.rgba(Theme.surface.r, Theme.surface.g, Theme.surface.b, 0.45)

    component Ease: ColorAnimation { duration: 300; easing.type: Easing.OutCubic }

    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: Theme.hairline
    }

    Column {
        x: 28
        y: 28
        width: rail.width - 56

        Row {
            spacing: 10
            bottomPadding: 36
            AppIconItem {
                width: 40
                height: 40
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                anchors.verticalCenterOffset: -18
                text: "KOLU"
                textFormat: Text.PlainText
                font.pixelSize: 22
                font.weight: Font.DemiBold
                color: Theme.ink
            }
        }

        Repeater {
            model: rail.titles.length

            Column {
                id: entry
                required property int index
                readonly property bool done: !here && rail.doneSteps.indexOf(index) >= 0
                readonly property bool here: index === rail.current

                Row {
                    objectName: "railStep" + entry.index
                    spacing: 12
                    Accessible.role: Accessible.StaticText
                    Accessible.name: rail.labelFor(entry.index, rail.current, entry.done)

                    Item {
                        width: 28
                        height: 28
                        anchors.verticalCenter: parent.verticalCenter

                        // The soft amber glow around the current step.
                        Canvas {
                            anchors.centerIn: parent
                            width: 48
                            height: 48
                            opacity: entry.here ? 1 : 0
                            Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.OutCubic } }
                            onPaint: {
                                const ctx = getContext("2d");
                                ctx.reset();
                                const g = ctx.createRadialGradient(24, 24, 12, 24, 24, 24);
                                g.addColorStop(0, Qt.rgba(Theme.amber.r, Theme.amber.g, Theme.amber.b, 0.5));
                                g.addColorStop(1, Qt.rgba(Theme.amber.r, Theme.amber.g, Theme.amber.b, 0));
                                ctx.fillStyle = g;
                                ctx.fillRect(0, 0, 48, 48);
                            }
                        }
                        Rectangle {
                            objectName: "marker"
                            anchors.fill: parent
                            radius: 14
                            color: entry.done ? Theme.teal : entry.here ? Theme.amber : "transparent"
                            border.width: entry.done || entry.here ? 0 : 1.5
                            border.color: Theme.hairline
                            Behavior on color { Ease {} }
                        }
                        SymbolIcon {
                            anchors.centerIn: parent
                            width: 12
                            height: 12
                            visible: entry.done
                            name: "checkmark"
                            color: Theme.amberInk
                        }
                        Text {
                            anchors.centerIn: parent
                            visible: !entry.done
                            text: String(entry.index + 1)
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                            color: entry.here ? Theme.amberInk : Theme.inkSoft
                        }
                    }

                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        width: rail.width - 56 - 28 - 12
                        text: rail.titles[entry.index]
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 15
                        font.weight: entry.here ? Font.DemiBold : Font.Normal
                        color: entry.here || entry.done ? Theme.ink : Theme.inkSoft
                    }
                }

                // The connector to the next step, under the marker's centre.
                Rectangle {
                    visible: entry.index < rail.titles.length - 1
                    x: 13
                    width: 2
                    height: 26
                    color: entry.done ? Qt.rgba(Theme.teal.r, Theme.teal.g, Theme.teal.b, 0.6) : Theme.hairline
                    Behavior on color { Ease {} }
                }
            }
        }
    }

    Text {
        x: 28
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 28
        text: "About 5 minutes"
        textFormat: Text.PlainText
        font.pixelSize: 11
        color: Theme.inkSoft
    }
}
