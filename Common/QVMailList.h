// A named, ordered set of lower-cased addresses and domains ("BlackList",
// "WhiteList"), kept in <name>.plist in the product's data folder.
//
// Every add and remove call is announced, also one that changes nothing.
// Changes are written coalesced: on a thread with an event loop at most one
// write per 100 ms, whatever the number of changes in between (a flood of
// additions must not rewrite the whole file each time); without one, at
// once. A call that changes nothing writes nothing, and a list saves what is
// still unwritten when it is destroyed. A list destroyed before its file was
// read whole keeps the entries added meanwhile beside the file
// ("<name>.plist.added"), never writing over it; the next load takes them
// after the file's and, once the list is written whole, removes that file.
#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <chrono>

class QVMailList : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QVMailList)

public:
    static constexpr std::chrono::milliseconds kSaveDelay{100};

    // What a list file holds, read (and salvaged) on any thread; a list
    // adopts it on its own.
    struct Contents {
        QString path;
        QStringList items;
        QSet<QString> members;
        qsizetype refused = 0;  // entries a list cannot hold
        QString problem;  // why the file is kept aside; empty: it is not
        bool unusable = false;  // nothing of it could be read
        QString aside;  // where the damaged file was kept
        qsizetype fileEntries = 0;  // items from the file itself
        // Entries kept beside the file at an earlier quit are among items.
        bool additions = false;
        QString additionsProblem;  // why that file is kept aside once taken in
    };
    // A damaged file is set aside and what could be read of it written in
    // its place here, so that the thread that adopts the contents does not
    // wait for the write. Once `stop` is set, it ends soon and touches no
    // file.
    static Contents readFile(const QString &path, const std::atomic<bool> *stop = nullptr);
    static QString filePathForName(const QString &name);

    enum class Loading { Now, Later };
    // Loads the list's file (Now), or starts empty until adoptContents
    // (Later): meanwhile it is not written, and entries added are kept
    // beside the file's. A file that cannot be used is kept aside and the
    // list starts empty.
    explicit QVMailList(const QString &name, QObject *parent = nullptr, Loading loading = Loading::Now);
    ~QVMailList() override;

    const QString &name() const { return name_; }
    qsizetype numberOfItems() const { return items_.size(); }
    // A null string when the index is out of range.
    QString itemAtIndex(qsizetype index) const;

    // Appends the lower-cased entry unless present, then announces the
    // change. Empty, blank and unstorable entries are refused with a log
    // line.
    void addItem(const QString &item);
    // Removes the entry equal to the lower-cased text, if there is one, then
    // announces the change.
    void removeItem(const QString &item);
    // Removes the entries at those indexes (others are ignored), then
    // announces the change.
    void removeItemAtIndexes(const QList<qsizetype> &indexes);

    // Whether the lower-cased text is an entry; an address or a domain also
    // matches the wildcard entry "*@<its domain>". Never true for blank text.
    bool containsItem(const QString &item) const;

    // The storage steps, which the changes and the constructor run.
    // Loading replaces the entries with the file's; an unusable file is kept
    // aside. Saving writes the entries in order at once (also what waits to
    // be written); a failure is logged.
    void loadFromFile();
    // Takes the file's entries in place of the list's, keeping entries
    // added before (then written), and announces the change.
    void adoptContents(Contents contents);
    bool isLoaded() const { return loaded_; }
    void saveToFile() const;
    QUrl fileURL() const { return QUrl::fromLocalFile(filePath_); }
    // Whether a change waits to be written.
    bool hasUnsavedChanges() const { return unsaved_; }

signals:
    // The name the list page and other observers know the announcement by
    // ("VQ", not "QV": kept as the plug-in exports it).
    void VQMailListDidChange();

private:
    // Appends a lower-cased entry; false when it is not one a list can hold.
    bool append(const QString &lowered);
    // Keeps the entries added before the file was read beside it.
    void keepAdditions() const;
    // Writes now, or within kSaveDelay on a thread that runs an event loop.
    void scheduleSave();

    const QString name_;
    const QString filePath_;
    QStringList items_;
    QSet<QString> members_;
    mutable QTimer saveTimer_;
    mutable bool unsaved_ = false;
    bool loaded_ = false;
    // Entries kept beside the file were taken in: that file goes once the
    // list is written; set aside instead when it was damaged.
    mutable bool additionsTaken_ = false;
    QString additionsProblem_;
};
