/*
 * AddGroup appends a checkable header and its content widget to a vertical layout and records both
 * in m_groups; the vector index is the group's id. A header click calls SetActiveGroup with that
 * index, which checks only that header and shows only that content. The first group added becomes
 * active by itself.
 */
#include "widgets/NavigationPanel.h"

#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Room the header's style sheet takes beside the text: padding and border.
constexpr int HeaderTextMargins = 2 * (8 + 1);

// A group header: its caption ends with "…" when the panel is too narrow for it,
// and the whole caption is its hint.
class GroupHeader : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        // Only the painted text is elided; text() keeps the whole caption for the hint and for
        // CaptionsWidth. A negative width is clamped to zero.
        option.text = fontMetrics().elidedText(text(), Qt::ElideRight, std::max(width() - HeaderTextMargins, 0));
        painter.drawComplexControl(QStyle::CC_ToolButton, option);
    }
};

} // namespace

TNavigationPanel::TNavigationPanel(QWidget *parent) : QWidget(parent), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(1);
}

int TNavigationPanel::AddGroup(const QString &objectName, const QString &caption, QWidget *content)
{
    auto *header = new GroupHeader(this);
    header->setObjectName(objectName);
    header->setText(caption);
    header->setToolTip(caption);
    header->setCheckable(true);
    header->setAutoRaise(false);
    header->setToolButtonStyle(Qt::ToolButtonTextOnly);
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    header->setMinimumHeight(28);
    header->setStyleSheet(QStringLiteral(
        "QToolButton { text-align: left; padding: 4px 8px; font-weight: bold; border: 1px solid #9fb3cf;"
        " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f4f8fd, stop:1 #d5e2f3); color: #1e3a5f; }"
        "QToolButton:checked { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #fbe4a8, stop:1 #f5c65a);"
        " color: #3a2a00; }"
        "QToolButton:hover:!checked { background: #e6eefa; }"));
    content->setParent(this);
    content->hide();
    // Taken before push_back, so it equals the new group's position. No group is ever removed, so
    // the index the click handler captures stays valid.
    const int index = int(m_groups.size());
    m_groups.push_back({header, content});
    m_layout->addWidget(header);
    // Stretch 1 gives the content the free height; hidden contents take none, so the active one
    // fills it.
    m_layout->addWidget(content, 1);
    connect(header, &QToolButton::clicked, this, [this, index] { SetActiveGroup(index); });
    if (m_active < 0)
        SetActiveGroup(index);
    return index;
}

void TNavigationPanel::SetCaption(int group, const QString &caption)
{
    // Unlike SetActiveGroup this has no range check, so group must be an index AddGroup returned.
    m_groups[size_t(group)].header->setText(caption);
    m_groups[size_t(group)].header->setToolTip(caption);
}

int TNavigationPanel::CaptionsWidth() const
{
    int width = 0;
    for (const Group &group : m_groups)
        width = std::max(width, group.header->fontMetrics().horizontalAdvance(group.header->text()) + HeaderTextMargins);
    return width;
}

QString TNavigationPanel::Caption(int group) const { return m_groups[size_t(group)].header->text(); }
QWidget *TNavigationPanel::Content(int group) const { return m_groups[size_t(group)].content; }
QToolButton *TNavigationPanel::Header(int group) const { return m_groups[size_t(group)].header; }

void TNavigationPanel::SetActiveGroup(int group)
{
    if (group < 0 || group >= int(m_groups.size()))
        return;
    // A click on the active header unchecks it, and the loop checks it again. No signal is emitted
    // in that case.
    const bool changed = group != m_active;
    m_active = group;
    for (int i = 0; i < int(m_groups.size()); ++i) {
        m_groups[size_t(i)].header->setChecked(i == group);
        m_groups[size_t(i)].content->setVisible(i == group);
    }
    if (changed)
        emit activeGroupChanged(group);
}
