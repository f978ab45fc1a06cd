#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

// The utility's window content: the printer picture and the one button that
// opens the package folder, where the uninstall script lies.
class ContentView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ContentView)

public:
    static constexpr int kFrameWidth = 250;
    static constexpr int kFrameHeight = 230;

    // packageFolder is opened as given (keep its trailing slash); a picture
    // that does not load leaves its place empty.
    ContentView(const QString& packageFolder, const QString& picturePath, QWidget* parent = nullptr);

    QLabel* picture() const { return m_picture; }
    QPushButton* button() const { return m_button; }

private:
    void openPackageFolder();

    QString m_folder;
    QLabel* m_picture = nullptr;
    QPushButton* m_button = nullptr;
};
