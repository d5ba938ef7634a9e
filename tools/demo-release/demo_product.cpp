// The demo product, installed as vorpa.exe: a small window that shows the product's name and
// the version that the installer reads from this very file (its version block), and that reports
// its first painted window by writing its process id into the file named by
// VORPA_SETUP_READY_FILE, as the installer waits for after an install.
//
// VORPA_DEMO_PRODUCT_PID_FILE (tests only): a file that also receives the process id at start,
// so that a test can end the product it caused to be started.
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdlib>
#include <fstream>
#include <string>

#include "demo_version_text.h"
#include "platform/system_queries.h"

namespace {

void write_process_id(const char* path) {
    if (!path || !*path) return;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << vorpa::platform::current_process_id();
}

class ProductWindow : public QWidget {
public:
    ProductWindow() {
        setWindowTitle(QStringLiteral("柏舟AI"));
        setObjectName(QStringLiteral("productWindow"));
        auto* layout = new QVBoxLayout(this);
        auto* name = new QLabel(QStringLiteral("柏舟AI（演示程序）"), this);
        QFont big = name->font();
        big.setPointSize(18);
        big.setBold(true);
        name->setFont(big);
        auto* version = new QLabel(QString::fromStdString(vorpa::demo::own_version_text()), this);
        version->setObjectName(QStringLiteral("versionLabel"));
        auto* note = new QLabel(QStringLiteral("由本地演示发布服务安装。关闭此窗口即可退出。"), this);
        note->setWordWrap(true);
        for (QLabel* label : {name, version, note}) label->setAlignment(Qt::AlignCenter);
        layout->addWidget(name);
        layout->addWidget(version);
        layout->addWidget(note);
        resize(380, 200);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QWidget::paintEvent(event);
        if (reported_) return;
        reported_ = true;
        // Ready once the first frame is drawn; written from the event loop, after this paint.
        QTimer::singleShot(0, this, [] { write_process_id(std::getenv("VORPA_SETUP_READY_FILE")); });
    }

private:
    bool reported_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    write_process_id(std::getenv("VORPA_DEMO_PRODUCT_PID_FILE"));
    QApplication app(argc, argv);
    ProductWindow window;
    window.show();
    return app.exec();
}
