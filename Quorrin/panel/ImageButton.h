#pragma once

#include <QPushButton>

// A push button drawn as one of the panel's images, stretched to the button, with its title
// centred on top in the palette's button-text colour. Choice buttons change their picture
// by name ("img_num" / "img_num2", ...); the "imageName" property tells which one is shown.
class ImageButton : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(QString imageName READ imageName WRITE setImageName)

public:
    explicit ImageButton(QWidget* parent = nullptr);

    QString imageName() const { return imageName_; }
    void setImageName(const QString& name);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString imageName_;
};
