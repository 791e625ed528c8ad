/*
 * Wraps a QDialog subclass in an API keyed by control ids. indexControls maps each child widget
 * carrying a "ctrlId" property and routes its clicks, combo choices, line-edit edits and UpDown
 * deltas into command, onNotify and onSpinDelta. Default-button, Esc and close-box presses reach
 * onOK and onCancel through command. control() and every accessor built on it find nothing until
 * indexControls has filled the map. doModal and create run onInitDialog first; a process-wide
 * hook, set under a mutex, is queued to run once the modal loop starts. The user* and click/select
 * methods drive the same handlers without real input.
 */
#include "ui/Dialog.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariant>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "ui/UiThread.h"
#include "ui/UpDown.h"

namespace telvane::ui {

namespace {
std::mutex g_hookMutex;
ModalHook g_hook;

ModalHook currentHook()
{
    // Returns a copy taken under the lock, so the hook is later called without holding the mutex.
    std::lock_guard lock(g_hookMutex);
    return g_hook;
}

bool isEnterKey(QEvent *e)
{
    // ShortcutOverride is matched too, so swallowing Return covers the shortcut pass as well as
    // the key events.
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease &&
        e->type() != QEvent::ShortcutOverride)
        return false;
    int key = static_cast<QKeyEvent *>(e)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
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
    // Neither override calls QDialog's own accept or reject, so the dialog closes only when a
    // handler ends it through endDialog.
    void accept() override { m_owner.command(IDOK); }
    void reject() override { m_owner.command(IDCANCEL); }
    QPixmap background;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        // Installed on the dialog and every child; returning true drops the event, and false lets
        // it through untouched.
        return m_owner.m_swallowEnter && isEnterKey(e);
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        if (m_owner.m_swallowEnter && isEnterKey(e))
            return;
        QDialog::keyPressEvent(e);
    }
    void closeEvent(QCloseEvent *e) override
    {
        // The close box never closes the window itself. With system close enabled it becomes
        // IDCANCEL; otherwise it does nothing.
        e->ignore();
        if (m_owner.m_systemClose)
            reject();
    }
    void paintEvent(QPaintEvent *e) override
    {
        QDialog::paintEvent(e);
        if (!background.isNull()) {
            QPainter p(this);
            // Stretched to the whole rectangle without keeping the picture's proportions, and
            // painted after the base class.
            p.drawPixmap(rect(), background);
        }
    }
    void resizeEvent(QResizeEvent *e) override
    {
        QDialog::resizeEvent(e);
        // Runs after the base resize, so width() and height() already hold the new size.
        m_owner.onSize(width(), height());
    }

private:
    Dialog &m_owner;
};

namespace {
// Asks for the whole client area, as far as the screen holds it.
class ClientScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override { return fit(widget()->sizeHint()); }
    QSize minimumSizeHint() const override { return fit(widget()->minimumSizeHint()); }

private:
    QSize fit(QSize wanted) const
    {
        QScreen *s = window()->screen();
        // Before the window has a screen, the wanted size goes through unbounded.
        if (!s)
            return wanted;
        // Room for the window frame and caption the window manager adds.
        QSize room = s->availableSize() - QSize(16, 48);
        QSize fitted = wanted.boundedTo(room);
        // A scroll bar takes the room of the direction that no longer fits.
        int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        // For a 1904x992 room and a wanted size of 800x1200, the height is cut to 992, so a
        // 16-pixel bar widens the result to 816. That is not less than 800, so the height gets
        // nothing more.
        if (fitted.height() < wanted.height())
            fitted.setWidth(std::min(room.width(), fitted.width() + bar));
        if (fitted.width() < wanted.width())
            fitted.setHeight(std::min(room.height(), fitted.height() + bar));
        return fitted;
    }
};
} // namespace

// A null prompter falls back to the standard one here and in setPrompter.
Dialog::Dialog(IPrompter *prompter) : m_prompter(prompter ? prompter : &standardPrompter())
{
    // A QApplication must exist before any widget is made.
    ensureApplication();
    m_widget = std::make_unique<DialogWidget>(*this);
}

Dialog::~Dialog() = default;

QDialog *Dialog::widget() const
{
    return m_widget.get();
}

void Dialog::setPrompter(IPrompter *prompter)
{
    m_prompter = prompter ? prompter : &standardPrompter();
}

int Dialog::messageBox(const std::string &text, UINT type) const
{
    return m_prompter->messageBox(text, type, "");
}

void Dialog::indexControls(const std::vector<int> &expected)
{
    // Rebuilds the map from scratch on each call.
    m_controls.clear();
    std::set<int> doubled;
    auto *self = static_cast<DialogWidget *>(m_widget.get());
    self->installEventFilter(self);
    const QList<QPushButton *> pushButtons = m_widget->findChildren<QPushButton *>();
    // With a default button named, Return presses the focused push button or else the
    // default one. Without one, no button may take Return: Qt would make the first
    // auto-default button the default.
    const bool hasDefault = std::any_of(pushButtons.begin(), pushButtons.end(),
                                        [](QPushButton *b) { return b->isDefault(); });
    // Every push button becomes auto-default if any one is the default, and none do otherwise.
    for (QPushButton *push : pushButtons)
        push->setAutoDefault(hasDefault);
    // findChildren searches recursively, so controls inside group boxes and other containers are
    // found as well.
    for (QWidget *w : m_widget->findChildren<QWidget *>()) {
        w->installEventFilter(self);
        QVariant id = w->property("ctrlId");
        if (!id.isValid())
            continue;
        int n = id.toInt();
        // The first widget keeps the id, and later ones are recorded as doubled.
        if (!m_controls.emplace(n, w).second)
            doubled.insert(n);
        // QAbstractButton covers push, check and radio buttons. activated and textEdited fire only
        // on user action, not on programmatic changes.
        if (auto *button = qobject_cast<QAbstractButton *>(w))
            QObject::connect(button, &QAbstractButton::clicked, m_widget.get(),
                             [this, n] { command(n); });
        else if (auto *combo = qobject_cast<QComboBox *>(w))
            QObject::connect(combo, &QComboBox::activated, m_widget.get(),
                             [this, n] { onNotify(n, Notify::SelChange); });
        else if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            QObject::connect(edit, &QLineEdit::textEdited, m_widget.get(),
                             [this, n] { onNotify(n, Notify::EditChange); });
            QObject::connect(edit, &QLineEdit::editingFinished, m_widget.get(),
                             [this, n] { onNotify(n, Notify::KillFocus); });
        } else if (auto *spin = dynamic_cast<UpDown *>(w))
            spin->onDelta = [this, n](int delta) { return onSpinDelta(n, delta); };
    }
    std::string problems;
    for (int n : doubled)
        problems += " doubled " + std::to_string(n);
    for (int n : expected)
        if (!m_controls.count(n))
            problems += " missing " + std::to_string(n);
    // Any doubled id, or any expected id that was not found, prints a line such as "dialog name:
    // control ids: doubled 5 missing 7" and then aborts.
    if (!problems.empty()) {
        std::fprintf(stderr, "dialog %s: control ids:%s\n",
                     m_widget->objectName().toStdString().c_str(), problems.c_str());
        std::abort();
    }
}

void Dialog::command(int id)
{
    // OK and Cancel reach onOK and onCancel the same way whether they come from a button, a menu
    // item, accept or reject.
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
    // If the active window is this dialog itself, it becomes application-modal instead of being
    // parented to itself.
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
    // Returns whatever endDialog passed to done().
    int result = m_widget->exec();
    for (auto &[id, timer] : m_timers)
        timer->stop();
    // The widget is ours, not the owner's.
    if (m_widget->parent())
        m_widget->setParent(nullptr);
    return result;
}

bool Dialog::create(QWidget *owner)
{
    // Sets neither modality nor visibility; showWindow shows the dialog.
    if (owner)
        m_widget->setParent(owner, m_widget->windowFlags() | Qt::Dialog);
    return onInitDialog();
}

void Dialog::showWindow(bool on)
{
    m_widget->setVisible(on);
}

void Dialog::endDialog(int result)
{
    m_widget->done(result);
}

QWidget *Dialog::control(int id) const
{
    auto it = m_controls.find(id);
    // Returns null for an unknown id. The accessors below turn that null into doing nothing or
    // returning a default, because qobject_cast and dynamic_cast of null yield null.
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

void Dialog::setIcon(const std::string &resource)
{
    m_widget->setWindowIcon(QIcon(QString::fromStdString(resource)));
}

void Dialog::setText(int id, const std::string &text)
{
    QString t = QString::fromStdString(text);
    QWidget *w = control(id);
    if (auto *e = qobject_cast<QLineEdit *>(w)) {
        // The same text again keeps the user's cursor, selection and undo steps.
        if (e->text() != t)
            e->setText(t);
    } else if (auto *l = qobject_cast<QLabel *>(w))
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
    // A missing id or an unhandled widget type gives an empty string.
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

bool Dialog::getUInt(int id, UINT *value) const
{
    std::string t = text(id);
    // An empty string fails. More than ten digits can never fit, while ten digits (at most
    // 9999999999) still fit in 64 bits for the check below.
    if (t.empty() || t.size() > 10)
        return false;
    std::uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + std::uint64_t(c - '0');
    }
    // "4294967296" fails here. Signs and spaces have already failed in the digit test.
    if (v > 0xFFFFFFFFu)
        return false;
    *value = static_cast<UINT>(v);
    return true;
}

void Dialog::setUInt(int id, UINT value)
{
    setText(id, std::to_string(value));
}

void Dialog::setNumberEdit(int id)
{
    if (auto *e = qobject_cast<QLineEdit *>(control(id)))
        e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,10}"), e));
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

bool Dialog::isShown(int id) const
{
    QWidget *w = control(id);
    return w && !w->isHidden();
}

void Dialog::setCheck(int id, bool on)
{
    if (auto *b = qobject_cast<QAbstractButton *>(control(id)))
        b->setChecked(on);
}

bool Dialog::isChecked(int id) const
{
    auto *b = qobject_cast<QAbstractButton *>(control(id));
    return b && b->isChecked();
}

void Dialog::checkRadioButton(int first, int last, int id)
{
    for (int n = first; n <= last; ++n) {
        auto *b = qobject_cast<QAbstractButton *>(control(n));
        if (!b)
            continue;
        // Auto-exclusive buttons refuse to be unchecked one by one.
        bool exclusive = b->autoExclusive();
        b->setAutoExclusive(false);
        // With first 10, last 12 and id 11, buttons 10 and 12 are unchecked and 11 is checked. An
        // id outside the range unchecks them all.
        b->setChecked(n == id);
        b->setAutoExclusive(exclusive);
    }
}

int Dialog::checkedRadioButton(int first, int last) const
{
    for (int n = first; n <= last; ++n)
        if (isChecked(n))
            return n;
    // Returns 0 when no button in the range is checked, so 0 cannot serve as a radio id here.
    return 0;
}

int Dialog::comboAddString(int id, const std::string &text, std::intptr_t data)
{
    auto *c = qobject_cast<QComboBox *>(control(id));
    if (!c)
        return -1;
    // The data is stored as qint64, which toLongLong in comboGetItemData reads back unchanged.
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

void Dialog::progressSetRange(int id, int low, int high)
{
    if (auto *p = qobject_cast<QProgressBar *>(control(id)))
        p->setRange(low, high);
}

void Dialog::progressSetPos(int id, int pos)
{
    if (auto *p = qobject_cast<QProgressBar *>(control(id)))
        p->setValue(pos);
}

int Dialog::progressPos(int id) const
{
    auto *p = qobject_cast<QProgressBar *>(control(id));
    // Returns -1 when there is no such progress bar.
    return p ? p->value() : -1;
}

void Dialog::setDateTime(int id, std::time_t t)
{
    if (auto *e = qobject_cast<QDateTimeEdit *>(control(id)))
        e->setDateTime(QDateTime::fromSecsSinceEpoch(t));
}

std::time_t Dialog::dateTime(int id) const
{
    auto *e = qobject_cast<QDateTimeEdit *>(control(id));
    return e ? static_cast<std::time_t>(e->dateTime().toSecsSinceEpoch()) : 0;
}

void Dialog::setDateTimeRange(int id, std::time_t low, std::time_t high)
{
    if (auto *e = qobject_cast<QDateTimeEdit *>(control(id)))
        e->setDateTimeRange(QDateTime::fromSecsSinceEpoch(low),
                            QDateTime::fromSecsSinceEpoch(high));
}

void Dialog::spinSetBase(int id, int base)
{
    if (auto *s = dynamic_cast<UpDown *>(control(id)))
        s->setBase(base);
}

void Dialog::spinSetRange(int id, int low, int high)
{
    if (auto *s = dynamic_cast<UpDown *>(control(id)))
        s->setRange(low, high);
}

void Dialog::spinSetPos(int id, int pos)
{
    if (auto *s = dynamic_cast<UpDown *>(control(id)))
        s->setPos(pos);
}

int Dialog::spinPos(int id) const
{
    auto *s = dynamic_cast<UpDown *>(control(id));
    return s ? s->pos() : 0;
}

void Dialog::setMenu(const std::vector<MenuPopup> &popups)
{
    auto *bar = new QMenuBar(m_widget.get());
    for (const MenuPopup &popup : popups) {
        QMenu *menu = bar->addMenu(QString::fromStdString(popup.title));
        for (const MenuItem &item : popup.items) {
            // Id 0 marks a separator, so 0 cannot be a menu command.
            if (item.id == 0) {
                menu->addSeparator();
                continue;
            }
            QAction *a = menu->addAction(QString::fromStdString(item.text));
            int id = item.id;
            QObject::connect(a, &QAction::triggered, m_widget.get(), [this, id] { command(id); });
            // A later item with the same id replaces the earlier one in the map, but both actions
            // still call command(id).
            m_menuItems[id] = a;
        }
    }
    // Without a layout, the bar is only a child widget and is not placed by any layout.
    if (QLayout *layout = m_widget->layout())
        layout->setMenuBar(bar);
}

QAction *Dialog::menuAction(int id) const
{
    auto it = m_menuItems.find(id);
    return it == m_menuItems.end() ? nullptr : it->second;
}

void Dialog::checkMenuItem(int id, bool on)
{
    if (QAction *a = menuAction(id)) {
        // Checking an item makes it checkable first, so any item can carry a check mark.
        a->setCheckable(true);
        a->setChecked(on);
    }
}

bool Dialog::isMenuItemChecked(int id) const
{
    QAction *a = menuAction(id);
    return a && a->isChecked();
}

void Dialog::enableMenuItem(int id, bool on)
{
    if (QAction *a = menuAction(id))
        a->setEnabled(on);
}

bool Dialog::isMenuItemEnabled(int id) const
{
    QAction *a = menuAction(id);
    return a && a->isEnabled();
}

void Dialog::enableSystemClose(bool on)
{
    m_systemClose = on;
}

void Dialog::scrollWhenTooLarge()
{
    QLayout *content = m_widget->layout();
    if (!content)
        return;
    auto *client = new QWidget;
    client->setLayout(content); // takes it, and its controls, from the dialog
    auto *scroll = new ClientScrollArea(m_widget.get());
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(client);
    // Allowed because the dialog lost its layout to client just above. The dialog opens at the
    // content's size, capped by ClientScrollArea to what the screen holds.
    auto *outer = new QVBoxLayout(m_widget.get());
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
}

void Dialog::setBackgroundPicture(const std::string &resource)
{
    auto *w = static_cast<DialogWidget *>(m_widget.get());
    // A resource that does not load gives a null pixmap, which paintEvent skips and
    // hasBackgroundPicture reports as false.
    w->background = QPixmap(QString::fromStdString(resource));
    w->update();
}

bool Dialog::hasBackgroundPicture() const
{
    return !static_cast<DialogWidget *>(m_widget.get())->background.isNull();
}

void Dialog::setTimer(int timerId, int periodMs)
{
    // The first use of an id creates an empty slot. The timer is made once per id and later calls
    // only restart it with the new period.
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
    // Returns -1 for an unknown or stopped timer.
    return it != m_timers.end() && it->second->isActive() ? it->second->interval() : -1;
}

void Dialog::clickButton(int id)
{
    // An enabled button's click() goes through its connected clicked signal and toggles it if
    // checkable. A disabled or missing button calls command directly, so the handler still runs.
    if (auto *b = qobject_cast<QAbstractButton *>(control(id)); b && b->isEnabled())
        b->click();
    else
        command(id);
}

void Dialog::selectMenuItem(int id)
{
    // Like clickButton: a disabled or unknown item still reaches command.
    if (QAction *a = menuAction(id); a && a->isEnabled())
        a->trigger();
    else
        command(id);
}

void Dialog::userSelect(int id, int index)
{
    comboSetCurSel(id, index);
    // Notifies explicitly because a programmatic index change does not emit activated.
    onNotify(id, Notify::SelChange);
}

void Dialog::userType(int id, const std::string &text)
{
    setText(id, text);
    // setText emits no textEdited, so this notifies even when the text has not changed.
    onNotify(id, Notify::EditChange);
}

void Dialog::userLeave(int id)
{
    // Focus does not move; only the handler runs.
    onNotify(id, Notify::KillFocus);
}

void Dialog::userSpin(int id, int delta)
{
    // No handler is called here directly; any effect goes through the UpDown's own step.
    if (auto *s = dynamic_cast<UpDown *>(control(id)))
        s->step(delta);
}

} // namespace telvane::ui
