/*
 * Serves a flat list of file names: setFiles swaps the whole vector inside a model reset, valid
 * parents get no rows, and names become QString only for the display role.
 */
#include "shell/file_pane_model.h"

namespace dirtally {

void FilePaneModel::setFiles(std::vector<FileEntry> files) {
    beginResetModel();
    files_ = std::move(files);
    endResetModel();
}

int FilePaneModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(files_.size());
}

QVariant FilePaneModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(files_.size()))
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromUtf8(files_[static_cast<std::size_t>(index.row())].name);
    return {};
}

}  // namespace dirtally
