import QtQuick
import app.kolu.ui

// The orb as the presence panel and the setup's voice step show it: one
// accessible element that says what the assistant is doing.
OrbView {
    reduceMotion: ReduceMotion.enabled
    Accessible.role: Accessible.Graphic
    Accessible.name: "KOLU"
    // The closest an item gets to an accessible value on AT-SPI.
    Accessible.description: stateText
}
