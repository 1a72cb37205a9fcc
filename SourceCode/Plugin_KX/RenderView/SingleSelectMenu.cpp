/*
 * Moves one check mark among a menu's entries: clicks, through triggered, and SelectData both end
 * in selectOption, which emits selectionChanged when the choice really changes.
 */
#include "RenderView/SingleSelectMenu.h"

#include <QAction>

SingleSelectMenu::SingleSelectMenu(const QString& title, QWidget* parent) : QMenu(title, parent)
{
    // Once for the menu: a connection per entry would call selectOption once per entry.
    connect(this, &QMenu::triggered, this, &SingleSelectMenu::selectOption);
}

QAction* SingleSelectMenu::AddOption(const QString& text, const QVariant& data)
{
    auto* action = new QAction(text, this);
    action->setCheckable(true);
    action->setChecked(false);
    // An invalid variant means no data was passed, so the text stands in and SelectData can find
    // the entry by it.
    action->setData(data.isValid() ? data : QVariant(text));
    addAction(action);
    // The first entry is chosen here, so a slot connected earlier hears selectionChanged before
    // AddOption returns.
    if (!m_current) {
        m_current = action;
        action->setChecked(true);
        Q_EMIT selectionChanged();
    }
    return action;
}

QAction* SingleSelectMenu::FindOption(const QVariant& data) const
{
    const auto entries = actions();
    for (QAction* action : entries)
        if (!action->isSeparator() && !action->menu() && action->data() == data)
            return action;
    return nullptr;
}

void SingleSelectMenu::SelectData(const QVariant& data)
{
    selectOption(FindOption(data));
}

QVariant SingleSelectMenu::CurrentData() const
{
    return m_current ? m_current->data() : QVariant();
}

void SingleSelectMenu::selectOption(QAction* action)
{
    // SelectData passes null on when FindOption finds nothing; the choice then stays.
    if (!action)
        return;
    if (action == m_current) {
        // Triggering a checked entry unchecks it; the choice stays, and so does its mark.
        action->setChecked(true);
        return;
    }
    if (m_current)
        m_current->setChecked(false);
    // Set before the signal, so slots that read CurrentData get the new value. setChecked emits
    // toggled, not triggered, so this does not call itself again.
    m_current = action;
    action->setChecked(true);
    Q_EMIT selectionChanged();
}

SingleSelectMenuBuilder& SingleSelectMenuBuilder::AddOption(const QString& text, const QVariant& data)
{
    m_menu->AddOption(text, data);
    return *this;
}

SingleSelectMenuBuilder& SingleSelectMenuBuilder::AddSeparator()
{
    m_menu->addSeparator();
    return *this;
}
