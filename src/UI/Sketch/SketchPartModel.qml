import QtQuick
import QtQuick3D
import app.kolu.ui

// One part of the sketch as a model: its mesh, where it is and whether it
// shows; the user gives it its material.
Model {
    required property SketchPart part

    geometry: part.geometry
    visible: part.shown
    position: part.position
    rotation: part.rotation
    scale: part.scale
    castsShadows: false
    receivesShadows: false
}
