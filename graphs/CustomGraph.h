#pragma once

#include <QQuickFramebufferObject>

// The graph item of graph cells: draws one channel's history into a framebuffer object.
class CustomGraph : public QQuickFramebufferObject
{
    Q_OBJECT
public:
    explicit CustomGraph(QQuickItem *parent = nullptr);

    Renderer *createRenderer() const override;
};
