#pragma once
// The forms' "Accessible" attached properties where the toolkit is built without accessibility.
// The forms load unchanged, and the role and name each item declares stay readable from the
// program itself: the tests find the window's items by them. No assistive technology sees them.
// Where the toolkit has accessibility, Qt Quick's own type serves the forms and this one is not
// built.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace vorpa::ui {

class AccessibleProperties : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Accessible)
    QML_UNCREATABLE("Accessible is only available via attached properties.")
    QML_ATTACHED(AccessibleProperties)
    Q_PROPERTY(Role role READ role WRITE set_role NOTIFY role_changed)
    Q_PROPERTY(QString name READ name WRITE set_name NOTIFY name_changed)

public:
    // The roles the forms declare, with the toolkit's own values for them.
    enum Role {
        NoRole = 0x00,
        Grouping = 0x14,
        Graphic = 0x28,
        StaticText = 0x29,
        EditableText = 0x2A,
        Button = 0x2B,
        CheckBox = 0x2C,
        ComboBox = 0x2E,
    };
    Q_ENUM(Role)

    explicit AccessibleProperties(QObject* parent = nullptr) : QObject(parent) {}

    static AccessibleProperties* qmlAttachedProperties(QObject* object) { return new AccessibleProperties(object); }

    Role role() const { return role_; }
    void set_role(Role role) {
        if (role == role_) return;
        role_ = role;
        emit role_changed();
    }
    QString name() const { return name_; }
    void set_name(const QString& name) {
        if (name == name_) return;
        name_ = name;
        emit name_changed();
    }

signals:
    void role_changed();
    void name_changed();
    // What a press through the accessibility interface would ask for; the forms handle it.
    void pressAction();

private:
    Role role_ = NoRole;
    QString name_;
};

}  // namespace vorpa::ui
