#include "ui/Dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QVariant>

#include <mutex>

#include "ui/UiThread.h"

namespace telvane::ui {

namespace {
std::mutex g_hookMutex;
ModalHook g_hook;

ModalHook currentHook()
{
    std::lock_guard lock(g_hookMutex);
    return g_hook;
}
} // namespace

void setModalHook(ModalHook hook)
{
    std::lock_guard lock(g_hookMutex);
    g_hook = std::move(hook);
}

// Esc, the close box and a default button go through the dialog's own handlers.
class DialogWidget : public QDialog {
public:
    explicit DialogWidget(Dialog &owner) : m_owner(owner) {}
    void accept() override { m_owner.command(IDOK); }
    void reject() override { m_owner.command(IDCANCEL); }

private:
    Dialog &m_owner;
};

Dialog::Dialog()
{
    ensureApplication();
    m_widget = std::make_unique<DialogWidget>(*this);
}

Dialog::~Dialog() = default;

QDialog *Dialog::widget() const
{
    return m_widget.get();
}

void Dialog::indexControls()
{
    m_controls.clear();
    for (QWidget *w : m_widget->findChildren<QWidget *>()) {
        QVariant id = w->property("ctrlId");
        if (!id.isValid())
            continue;
        int n = id.toInt();
        m_controls[n] = w;
        if (auto *button = qobject_cast<QAbstractButton *>(w))
            QObject::connect(button, &QAbstractButton::clicked, m_widget.get(),
                             [this, n] { command(n); });
    }
}

void Dialog::command(int id)
{
    if (id == IDOK)
        onOK();
    else if (id == IDCANCEL)
        onCancel();
    else
        onCommand(id);
}

int Dialog::doModal(QWidget *owner)
{
    if (!owner)
        owner = QApplication::activeWindow();
    if (owner && owner != m_widget.get()) {
        m_widget->setParent(owner, m_widget->windowFlags() | Qt::Dialog);
        m_widget->setWindowModality(Qt::WindowModal);
    } else {
        m_widget->setWindowModality(Qt::ApplicationModal);
    }
    if (!onInitDialog())
        return IDCANCEL;
    if (ModalHook hook = currentHook())
        QTimer::singleShot(0, m_widget.get(), [this, hook] { hook(*this); });
    int result = m_widget->exec();
    for (auto &[id, timer] : m_timers)
        timer->stop();
    // The widget is ours, not the owner's.
    if (m_widget->parent())
        m_widget->setParent(nullptr);
    return result;
}

void Dialog::endDialog(int result)
{
    m_widget->done(result);
}

QWidget *Dialog::control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void Dialog::setWindowTitle(const std::string &title)
{
    m_widget->setWindowTitle(QString::fromStdString(title));
}

std::string Dialog::windowTitle() const
{
    return m_widget->windowTitle().toStdString();
}

void Dialog::setText(int id, const std::string &text)
{
    QString t = QString::fromStdString(text);
    QWidget *w = control(id);
    if (auto *e = qobject_cast<QLineEdit *>(w))
        e->setText(t);
    else if (auto *l = qobject_cast<QLabel *>(w))
        l->setText(t);
    else if (auto *b = qobject_cast<QAbstractButton *>(w))
        b->setText(t);
    else if (auto *c = qobject_cast<QComboBox *>(w))
        c->setCurrentText(t);
    else if (auto *g = qobject_cast<QGroupBox *>(w))
        g->setTitle(t);
    else if (auto *p = qobject_cast<QPlainTextEdit *>(w))
        p->setPlainText(t);
    else if (auto *x = qobject_cast<QTextEdit *>(w))
        x->setPlainText(t);
}

std::string Dialog::text(int id) const
{
    QWidget *w = control(id);
    QString t;
    if (auto *e = qobject_cast<QLineEdit *>(w))
        t = e->text();
    else if (auto *l = qobject_cast<QLabel *>(w))
        t = l->text();
    else if (auto *b = qobject_cast<QAbstractButton *>(w))
        t = b->text();
    else if (auto *c = qobject_cast<QComboBox *>(w))
        t = c->currentText();
    else if (auto *g = qobject_cast<QGroupBox *>(w))
        t = g->title();
    else if (auto *p = qobject_cast<QPlainTextEdit *>(w))
        t = p->toPlainText();
    else if (auto *x = qobject_cast<QTextEdit *>(w))
        t = x->toPlainText();
    return t.toStdString();
}

void Dialog::enable(int id, bool on)
{
    if (QWidget *w = control(id))
        w->setEnabled(on);
}

bool Dialog::isEnabled(int id) const
{
    QWidget *w = control(id);
    return w && w->isEnabled();
}

void Dialog::show(int id, bool on)
{
    if (QWidget *w = control(id))
        w->setVisible(on);
}

int Dialog::comboAddString(int id, const std::string &text, std::intptr_t data)
{
    auto *c = qobject_cast<QComboBox *>(control(id));
    if (!c)
        return -1;
    c->addItem(QString::fromStdString(text), QVariant::fromValue<qint64>(data));
    return c->count() - 1;
}

void Dialog::comboResetContent(int id)
{
    if (auto *c = qobject_cast<QComboBox *>(control(id)))
        c->clear();
}

int Dialog::comboGetCount(int id) const
{
    auto *c = qobject_cast<QComboBox *>(control(id));
    return c ? c->count() : 0;
}

std::string Dialog::comboGetText(int id, int index) const
{
    auto *c = qobject_cast<QComboBox *>(control(id));
    return c ? c->itemText(index).toStdString() : std::string();
}

std::intptr_t Dialog::comboGetItemData(int id, int index) const
{
    auto *c = qobject_cast<QComboBox *>(control(id));
    return c ? static_cast<std::intptr_t>(c->itemData(index).toLongLong()) : 0;
}

int Dialog::comboGetCurSel(int id) const
{
    auto *c = qobject_cast<QComboBox *>(control(id));
    return c ? c->currentIndex() : -1;
}

void Dialog::comboSetCurSel(int id, int index)
{
    if (auto *c = qobject_cast<QComboBox *>(control(id)))
        c->setCurrentIndex(index >= 0 && index < c->count() ? index : -1);
}

void Dialog::setTimer(int timerId, int periodMs)
{
    QTimer *&t = m_timers[timerId];
    if (!t) {
        t = new QTimer(m_widget.get()); // owned by the dialog widget
        QObject::connect(t, &QTimer::timeout, m_widget.get(),
                         [this, timerId] { onTimer(timerId); });
    }
    t->start(periodMs);
}

void Dialog::killTimer(int timerId)
{
    auto it = m_timers.find(timerId);
    if (it != m_timers.end())
        it->second->stop();
}

int Dialog::timerPeriod(int timerId) const
{
    auto it = m_timers.find(timerId);
    return it != m_timers.end() && it->second->isActive() ? it->second->interval() : -1;
}

void Dialog::clickButton(int id)
{
    if (auto *b = qobject_cast<QAbstractButton *>(control(id)); b && b->isEnabled())
        b->click();
    else
        command(id);
}

} // namespace telvane::ui
