// The window on large images: how long after the engine's own open the root
// is shown, and how long each step of scrolling a huge directory takes.
// Usage: orvanta_ui_bench IMAGE [DIRECTORY-IN-IMAGE]   (QT_QPA_PLATFORM=offscreen)
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTreeView>
#include <cstdio>

#include "isodoc/VeltoISOControl.h"
#include "ui/IsoModels.h"
#include "ui/TISOMakerForm.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s IMAGE [DIRECTORY]\n", argv[0]);
        return 2;
    }
    const QString image = QString::fromLocal8Bit(argv[1]);
    QElapsedTimer t;
    {
        orv::isodoc::VeltoISOControl doc;
        t.start();
        if (doc.Open(argv[1], false) != 0) return 1;
        std::printf("engine open: %lld ms\n", static_cast<long long>(t.elapsed()));
    }
    orv::ui::TISOMakerForm form;
    form.resize(1000, 700);
    form.show();
    // Events are handled before the timer restarts, so showing the empty window is not counted.
    QApplication::processEvents();
    t.restart();
    if (!form.openImage(image)) return 1;
    QApplication::processEvents();
    // The forced repaint keeps the drawing of the root's rows inside the timed span.
    form.repaint();
    std::printf("window open, root shown: %lld ms (%d rows in the root)\n", static_cast<long long>(t.elapsed()),
                form.listModel()->rowCount());
    if (argc > 2) {
        // The directory is looked up by name among the root's children only.
        auto* dir = static_cast<orv::isodoc::VeltoISONodeTree*>(form.document().root->FindChild(argv[2]));
        if (!dir || !dir->IsDirectory()) return 1;
        t.restart();
        form.listModel()->setDirectory(dir);
        QApplication::processEvents();
        std::printf("directory of %d entries shown: %lld ms\n", form.listModel()->rowCount(),
                    static_cast<long long>(t.elapsed()));
        QScrollBar* bar = form.listView()->verticalScrollBar();
        qint64 worst = 0, total = 0;
        int steps = 0;
        // The step is a two-hundredth of the scroll range, at least 1: a maximum of 10000 gives
        // steps of 50 and 201 positions, and a maximum below 200 steps by 1.
        for (int v = 0; v <= bar->maximum(); v += std::max(1, bar->maximum() / 200), ++steps) {
            t.restart();
            bar->setValue(v);
            // Repainting at once puts each step's drawing into its measured time.
            form.listView()->viewport()->repaint();
            QApplication::processEvents();
            worst = std::max(worst, t.elapsed());
            total += t.elapsed();
        }
        std::printf("scrolling: %d steps, %lld ms in all, slowest step %lld ms\n", steps,
                    static_cast<long long>(total), static_cast<long long>(worst));
    }
    return 0;
}
