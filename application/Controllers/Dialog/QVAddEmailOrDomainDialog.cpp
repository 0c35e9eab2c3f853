#include "QVAddEmailOrDomainDialog.h"

#include "QVStringAdditions.h"
#include "ui_QVAddEmailOrDomainDialog.h"

QVAddEmailOrDomainDialog::QVAddEmailOrDomainDialog(QWidget *parent)
    : QVCItemDialog(parent), ui_(std::make_unique<Ui::QVAddEmailOrDomainDialog>())
{
    ui_->setupUi(this);
    bindItemControls(ui_->itemLabel, itemTitle(), ui_->itemField, ui_->okButton, ui_->cancelButton);
    connect(this, &QVCItemDialog::itemChanged, this, &QVAddEmailOrDomainDialog::showHint);
    showHint();
}

QVAddEmailOrDomainDialog::~QVAddEmailOrDomainDialog() = default;

QString QVAddEmailOrDomainDialog::itemTitle()
{
    return tr("Email or Domain:");
}

QString QVAddEmailOrDomainDialog::listItem() const
{
    return QVAdditions::listFormOfEntry(item());
}

bool QVAddEmailOrDomainDialog::isValidItem() const
{
    const QString entry = listItem();
    return QVAdditions::isValidEmailAddress(entry) || QVAdditions::isValidDomain(entry);
}

void QVAddEmailOrDomainDialog::showHint()
{
    QString hint;
    if (item().trimmed().isEmpty())
        hint.clear();
    else if (!isValidItem())
        hint = tr("Type an address (name@example.com), a whole domain's addresses (*@example.com) or a domain "
                  "(example.com).");
    else if (listItem() != item())
        hint = tr("Kept as %1, the form mail carries.").arg(listItem());
    ui_->hintLabel->setText(hint);
}
