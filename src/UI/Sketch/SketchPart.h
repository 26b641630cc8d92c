#pragma once

#include "SketchGeometry.h"
#include "VisualBoard/SketchNode.h"

#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QObject>
#include <QQuaternion>
#include <QVector3D>
#include <QtQml/qqmlregistration.h>

namespace kolu {



// One node of the sketch scene as QML shows it: a model's geometry,
// placement and the few values its material reads. Setters notify only on
// change, so a frame that moves nothing costs the 3D layer nothing.
class SketchPart : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the sketch scene")
    Q_PROPERTY(kolu::SketchGeometry *geometry READ geometry CONSTANT)
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
    Q_PROPERTY(QVector3D position READ position NOTIFY placeChanged)
    Q_PROPERTY(QQuaternion rotation READ rotation NOTIFY placeChanged)
    Q_PROPERTY(QVector3D scale READ scale NOTIFY placeChanged)
    Q_PROPERTY(double opacity READ opacity NOTIFY opacityChanged)
    // The sRGB colour of the surface; the emission in linear light.
    Q_PROPERTY(QColor color READ color NOTIFY colorChanged)
    Q_PROPERTY(QVector3D emissive READ emissive NOTIFY colorChanged)

public:
    // Emission intensities of the tube look: the pale colours glow less.
    static constexpr double paleGlow = 0.55;
    static constexpr double glow = 1.05;

    explicit SketchPart(QObject *parent = nullptr);

    // Mirrors a renderer node; `groupShown` is false while its stroke is hidden.
    void show(const SketchNode &node, bool groupShown);

    [[nodiscard]] SketchGeometry *geometry() const { return m_geometry; }
    [[nodiscard]] bool shown() const { return m_shown; }
    [[nodiscard]] QVector3D position() const { return m_position; }
    [[nodiscard]] QQuaternion rotation() const { return m_rotation; }
    [[nodiscard]] QVector3D scale() const { return m_scale; }
    [[nodiscard]] double opacity() const { return m_opacity; }
    [[nodiscard]] QColor color() const { return m_color; }
    [[nodiscard]] QVector3D emissive() const { return m_emissive; }

signals:
    void shownChanged();
    void placeChanged();
    void opacityChanged();
    void colorChanged();

private:
    SketchGeometry *m_geometry;
    bool m_shown = false;
    QVector3D m_position;
    QQuaternion m_rotation;
    QVector3D m_scale{1, 1, 1};
    double m_opacity = 1;
    QColor m_color;
    QVector3D m_emissive;
    bool m_coloured = false;
    StrokeColor m_strokeColor = StrokeColor::Ink;
};

// The parts of one material, for a repeater in the scene: role "part".
class SketchPartList : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the sketch scene")

public:
    explicit SketchPartList(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void append(SketchPart *part);
    void remove(SketchPart *part);

private:
    QList<SketchPart *> m_parts;
};

} // namespace kolu
