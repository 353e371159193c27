#pragma once

// The file pane's model: the names of one directory listing, handed over
// whole on every directory change. Names are converted for display only when
// the view asks, so a walk through thousands of directories costs one model
// reset per directory and nothing per file.

#include <QAbstractListModel>
#include <string>
#include <vector>

#include "platform/directory.h"

namespace dirtally {

class FilePaneModel : public QAbstractListModel {
    Q_OBJECT
  public:
    using QAbstractListModel::QAbstractListModel;

    void setFiles(std::vector<FileEntry> files);
    const std::vector<FileEntry>& files() const { return files_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

  private:
    std::vector<FileEntry> files_;
};

}  // namespace dirtally
