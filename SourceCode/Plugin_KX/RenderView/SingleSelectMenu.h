// A menu whose entries act as one group of radio buttons: once an entry exists exactly one is
// checked, each entry carries a data value, and the menu says when the choice changes.
#pragma once
#include <QMenu>
#include <QVariant>

class QAction;

class SingleSelectMenu : public QMenu {
    Q_OBJECT

public:
    explicit SingleSelectMenu(const QString& title, QWidget* parent = nullptr);

    // A checkable entry owned by the menu; without data the text is its data. The first entry
    // becomes the choice.
    QAction* AddOption(const QString& text, const QVariant& data = QVariant());
    // The first plain entry (no separator, no submenu) carrying that data; null when none does.
    QAction* FindOption(const QVariant& data) const;
    // Chooses the entry FindOption finds; nothing when none does.
    void SelectData(const QVariant& data);
    // The chosen entry's data; an empty variant while the menu has no entry.
    QVariant CurrentData() const;

public Q_SLOTS:
    void selectOption(QAction* action);

Q_SIGNALS:
    void selectionChanged();

private:
    QAction* m_current = nullptr;
};

// Adds entries and separators to a menu in a chain.
class SingleSelectMenuBuilder {
public:
    explicit SingleSelectMenuBuilder(SingleSelectMenu* menu) : m_menu(menu) {}

    SingleSelectMenuBuilder& AddOption(const QString& text, const QVariant& data = QVariant());
    SingleSelectMenuBuilder& AddSeparator();

private:
    SingleSelectMenu* m_menu;
};
