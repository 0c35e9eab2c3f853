// Asks for one address or domain for the block or allow list. OK is
// enabled while the text is a valid address (also "*@domain") or domain; an
// internationalised domain counts in the ASCII form mail carries, which is
// what the list keeps. A line under the field says what is wrong with the
// text, or the form it will be kept in.
#pragma once

#include "QVCItemDialog.h"

#include <memory>

namespace Ui {
class QVAddEmailOrDomainDialog;
}

class QVAddEmailOrDomainDialog final : public QVCItemDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QVAddEmailOrDomainDialog)

public:
    explicit QVAddEmailOrDomainDialog(QWidget *parent = nullptr);
    ~QVAddEmailOrDomainDialog() override;

    // The label of the field.
    static QString itemTitle();
    bool isValidItem() const override;
    // The entry as the list keeps it.
    QString listItem() const;

private:
    void showHint();

    std::unique_ptr<Ui::QVAddEmailOrDomainDialog> ui_;
};
