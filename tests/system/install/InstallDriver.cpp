// Walks an installed Telvane through the main road from inside its process: a library that
// is preloaded into the program (LD_PRELOAD) and drives the real widgets by their object
// names, as a user would with the mouse. It depends on Qt alone, so nothing of the build is
// loaded with it. It acts from the event loop, one step a tick, and writes what it saw to
// $TELVANE_DRIVE_DIR/report:
//   TELVANE_DRIVE=close     closes the main window as soon as it shows
//   TELVANE_DRIVE=download  opens $TELVANE_DRIVE_COM, discovers the line, downloads the
//                           "Data Log" of "Demo Sensor A" to $TELVANE_DRIVE_SAVE, reports
//                           "done", and closes once $TELVANE_DRIVE_DIR/close exists
//   TELVANE_DRIVE=demo      the same on the port the window shows ("port: ..." reported),
//                           uploading $TELVANE_DRIVE_UPLOAD to the "Settings" of "Demo
//                           Controller" instead
// Every message box is answered with OK and its text reported.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

QString env(const char *name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

class Driver : public QObject {
public:
    Driver()
        : m_dir(env("TELVANE_DRIVE_DIR")), m_demo(env("TELVANE_DRIVE") == "demo"),
          m_download(m_demo || env("TELVANE_DRIVE") == "download")
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        m_timer.start(50);
    }

private:
    enum class Step { Start, Discovering, Chosen, Saving, Downloading, Done, Closed };

    template <class T> T *visible(const QString &title = {})
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *t = qobject_cast<T *>(w);
                t && t->isVisible() && (title.isEmpty() || t->windowTitle() == title))
                return t;
        return nullptr;
    }
    template <class T> T *control(const char *name) { return m_main->findChild<T *>(name); }
    // From the event loop, not from inside this tick: a modal dialog it opens runs while
    // the ticks go on.
    static void later(QAbstractButton *b)
    {
        if (b)
            QMetaObject::invokeMethod(b, "click", Qt::QueuedConnection);
    }
    static void choose(QComboBox *combo, const QString &text)
    {
        int i = combo ? combo->findText(text) : -1;
        if (i < 0)
            return;
        combo->setCurrentIndex(i);
        emit combo->activated(i);
    }
    static void type(QLineEdit *edit, const QString &text)
    {
        edit->setText(text);
        emit edit->textEdited(text);
    }
    void report()
    {
        QFile f(m_dir + "/report.new");
        if (!f.open(QIODevice::WriteOnly))
            return;
        f.write(m_lines.join('\n').toUtf8() + "\n");
        f.close();
        QFile::remove(m_dir + "/report");
        f.rename(m_dir + "/report");
    }
    void note(const QString &line)
    {
        m_lines << line;
        report();
    }
    bool idle() { return control<QPushButton>("autoDisc")->isEnabled(); }

    void tick()
    {
        if (auto *box = visible<QMessageBox>()) {
            if (!box->property("telvaneDriveSeen").toBool()) {
                box->setProperty("telvaneDriveSeen", true);
                note("message: " + box->text());
                m_downloadAnswered |= m_step == Step::Downloading;
                later(box->button(QMessageBox::Ok));
            }
            return;
        }
        if (auto *files = visible<QFileDialog>(); files && m_step == Step::Saving) {
            // Typed into the name field, as a user does (selectFile leaves a field that has
            // the focus alone); then accepted until the dialog is gone.
            const QString path = env(m_demo ? "TELVANE_DRIVE_UPLOAD" : "TELVANE_DRIVE_SAVE");
            if (files->selectedFiles().value(0) != path) {
                if (auto *name = files->findChild<QLineEdit *>("fileNameEdit"))
                    name->setText(path);
                else
                    files->selectFile(path);
            } else
                QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
            m_sawFileDialog = true;
            return;
        }
        if (m_step == Step::Saving && m_sawFileDialog)
            m_step = Step::Downloading;
        if (!m_main && !(m_main = visible<QDialog>("Telvane")))
            return;
        switch (m_step) {
        case Step::Start:
            note("started");
            if (!m_download) {
                later(control<QPushButton>("close"));
                m_step = Step::Closed;
                return;
            }
            if (m_demo)
                note("port: " + control<QComboBox>("port")->currentText());
            else
                choose(control<QComboBox>("port"), env("TELVANE_DRIVE_COM"));
            // Discovery first asks the broadcast address, which never answers.
            type(control<QLineEdit>("retries"), "1");
            type(control<QLineEdit>("readTimeOut"), "300");
            later(control<QPushButton>("autoDisc"));
            m_step = Step::Discovering;
            return;
        case Step::Discovering: {
            auto *devices = control<QComboBox>("device");
            if (!idle() || devices->count() == 0)
                return;
            QStringList names;
            for (int i = 0; i < devices->count(); ++i)
                names << devices->itemText(i);
            note("devices: " + names.join('|'));
            m_step = Step::Chosen;
            return;
        }
        case Step::Chosen: {
            // Chosen again until the window shows the choice, then "Read File Data".
            auto *devices = control<QComboBox>("device");
            auto *files = control<QComboBox>("file");
            auto *unique = control<QCheckBox>("uniqueFileName");
            auto *read = control<QPushButton>(m_demo ? "writeFileData" : "readFileData");
            const QString device = m_demo ? "Demo Controller" : "Demo Sensor A";
            const QString file = m_demo ? "Settings" : "Data Log";
            if (devices->currentText() != device)
                choose(devices, device);
            else if (files->currentText() != file)
                choose(files, file);
            else if (unique->isEnabled() && unique->isChecked())
                unique->click();
            else if (idle() && read->isEnabled()) {
                later(read);
                m_step = Step::Saving;
                m_ticks = 0;
            }
            return;
        }
        case Step::Saving:
            // A click that found the button disabled opened nothing: again.
            if (!m_sawFileDialog && ++m_ticks > 20) {
                std::fprintf(stderr, "driver: no file dialog, Read File Data again\n");
                m_step = Step::Chosen;
            }
            return;
        case Step::Downloading:
            // The download ends with its box; then the window is idle again.
            if (!m_downloadAnswered || !idle())
                return;
            note("done");
            m_step = Step::Done;
            return;
        case Step::Done:
            if (QFile::exists(m_dir + "/close")) {
                later(control<QPushButton>("close"));
                m_step = Step::Closed;
            }
            return;
        case Step::Closed:
            return;
        }
    }

    QString m_dir;
    bool m_demo;
    bool m_download;
    QTimer m_timer;
    QDialog *m_main = nullptr;
    Step m_step = Step::Start;
    QStringList m_lines;
    bool m_downloadAnswered = false;
    bool m_sawFileDialog = false;
    int m_ticks = 0;
};

void startDriver()
{
    // The program's children (servers, registration steps) run without it.
    unsetenv("LD_PRELOAD");
    // Once the event loop runs.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { new Driver; }, Qt::QueuedConnection);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startDriver)
