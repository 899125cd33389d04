#pragma once

#include <QWidget>

#include <vector>

class QToolButton;
class QVBoxLayout;

// The navigation panel (nbMain): group headers stacked top to bottom, the active
// group's own panel open under its header and filling the free height. A caption
// wider than the panel ends with "…"; its hint is the whole caption.
class TNavigationPanel : public QWidget {
    Q_OBJECT
public:
    explicit TNavigationPanel(QWidget *parent = nullptr);

    // Adds a group whose panel is content (owned by the navigation panel).
    int AddGroup(const QString &objectName, const QString &caption, QWidget *content);
    void SetCaption(int group, const QString &caption);
    // The width at which every group's caption shows whole.
    int CaptionsWidth() const;
    QString Caption(int group) const;
    QWidget *Content(int group) const;
    QToolButton *Header(int group) const;

    int ActiveGroup() const { return m_active; }
    void SetActiveGroup(int group);

signals:
    void activeGroupChanged(int group);

private:
    struct Group {
        QToolButton *header;
        QWidget *content;
    };
    std::vector<Group> m_groups;
    QVBoxLayout *m_layout;
    int m_active = -1;
};
