;;;; Times the ordered-set vocabulary of TREE01-EXT from Lisp on N random fixnums, in one run
;;;; beside an EQUAL hash table and the red-black tree in compiled Lisp (red_black.lisp) on the
;;;; same keys: each row in nanoseconds per operation, the median of RUNS runs, and its ratio to
;;;; the hash table's lookup and to the tree's lookup of the same run. Run as
;;;;   TREE01_FAS=build/tree01.fas TREE01_EXT_FAS=build/tree01-ext.fas N=1000000 RUNS=3 \
;;;;     ecl --norc --shell bench/micro/vocabulary.lisp

(in-package "COMMON-LISP-USER")

(defparameter *n* (parse-integer (or (ext:getenv "N") "1000000")))
(defparameter *runs* (parse-integer (or (ext:getenv "RUNS") "3")))

(let ((*standard-input* (make-string-input-stream "")))
  (load (ext:getenv "TREE01_FAS") :verbose nil))
(load (ext:getenv "TREE01_EXT_FAS") :verbose nil)
(use-package "TREE01-EXT")
(let ((*compile-verbose* nil) (*compile-print* nil))
  (load (compile-file (merge-pathnames "red_black.lisp" *load-truename*)
                      :output-file (format nil "/tmp/vocabulary-red-black-~D.fas" (ext:getpid)))
        :verbose nil))

(defvar *sink* nil)

(defmacro timing ((count) &body body)
  "Nanoseconds per operation of BODY, which does COUNT operations."
  `(let ((start (get-internal-real-time)))
     ,@body
     (/ (* 1d9 (/ (- (get-internal-real-time) start) internal-time-units-per-second))
        (max 1 ,count))))

(defun random-keys (count)
  (let ((seen (make-hash-table)) (keys '()))
    (loop while (< (hash-table-count seen) count)
          do (let ((k (random (* 4 count))))
               (unless (gethash k seen) (setf (gethash k seen) t) (push k keys))))
    (coerce keys 'simple-vector)))

(defun build-set (keys)
  (let ((set (tree01)))
    (loop for k across keys do (funcall set 'insert k))
    set))

(defun build-table (keys)
  (let ((table (make-hash-table :test #'equal)))
    (loop for k across keys do (setf (gethash k table) t))
    table))

(defun build-tree (keys)
  (let ((tree (make-red-black-tree)))
    (loop for k across keys do (rb-fixnum-insert tree k))
    tree))

(defun table-lookups (table probes) (loop for k across probes do (setf *sink* (gethash k table))))
(defun tree-lookups (tree probes) (loop for k across probes do (setf *sink* (rb-fixnum-lookup tree k))))
(defun set-lookups (set probes) (loop for k across probes do (setf *sink* (funcall set 'lookup k))))
(defun highers (set probes) (loop for k across probes do (setf *sink* (higher-item set k))))
(defun lowers (set probes) (loop for k across probes do (setf *sink* (lower-item set k))))
(defun ranks (set probes) (loop for k across probes do (setf *sink* (rank-of set k))))
(defun at-ranks (set ranks) (loop for r across ranks do (setf *sink* (item-at-rank set r))))
(defun walk-set (set) (let ((n 0)) (do-items (item set) (setf *sink* item) (incf n)) n))
(defun walk-table (table) (let ((n 0)) (maphash (lambda (k v) (declare (ignore v)) (setf *sink* k) (incf n)) table) n))
(defun delete-maxima (set count) (dotimes (i count) (setf *sink* (delete-max set))))
(defun table-union (a b)
  (let ((table (make-hash-table :test #'equal :size (+ (hash-table-count a) (hash-table-count b)))))
    (maphash (lambda (k v) (setf (gethash k table) v)) a)
    (maphash (lambda (k v) (unless (gethash k table) (setf (gethash k table) v))) b)
    table))
(defun table-remove (table keys) (loop for k across keys do (remhash k table)))

(dolist (name '(table-lookups tree-lookups set-lookups highers lowers ranks at-ranks walk-set
                walk-table delete-maxima table-union table-remove build-set build-table build-tree))
  (compile name))

(defun median (values) (let ((sorted (sort (copy-list values) #'<))) (nth (floor (length sorted) 2) sorted)))

(defun run-once ()
  "One run of every row: an alist of (row . nanoseconds per operation)."
  (let* ((n *n*)
         (keys (random-keys n))
         (probes (map 'simple-vector (lambda (k) (+ k (random 3) -1)) keys))
         (rank-probes (map 'simple-vector (lambda (k) (declare (ignore k)) (random n)) keys))
         (set (build-set keys)) (table (build-table keys)) (tree (build-tree keys))
         (sorted (sort (copy-seq keys) #'<))
         (half-a (subseq keys 0 (floor n 2))) (half-b (subseq keys (floor n 4) (* 3 (floor n 4))))
         (rows '()))
    (loop for k across keys do (funcall set 'lookup k))  ; the set's index is built by now
    (flet ((row (name ns) (push (cons name ns) rows)))
      (row "hash table: lookup" (timing (n) (table-lookups table probes)))
      (row "red-black tree: lookup" (timing (n) (tree-lookups tree probes)))
      (row "set: lookup" (timing (n) (set-lookups set probes)))
      (row "set: higher-item" (timing (n) (highers set probes)))
      (row "set: lower-item" (timing (n) (lowers set probes)))
      (row "set: rank-of" (timing (n) (ranks set probes)))
      (row "set: item-at-rank" (timing (n) (at-ranks set rank-probes)))
      (row "hash table: maphash, per entry" (timing (n) (walk-table table)))
      (row "set: do-items, per item" (timing (n) (walk-set set)))
      (row "hash table: build from n keys, per key" (timing (n) (setf *sink* (build-table sorted))))
      (row "red-black tree: build from sorted keys, per key" (timing (n) (setf *sink* (build-tree sorted))))
      (row "set: set-from-sorted, per item" (timing (n) (setf *sink* (set-from-sorted sorted))))
      (row "set: insert sorted keys one by one, per item" (timing (n) (setf *sink* (build-set sorted))))
      (let ((a (build-set half-a)) (b (build-set half-b))
            (ta (build-table half-a)) (tb (build-table half-b)))
        (loop for k across half-a do (funcall a 'lookup k))
        (loop for k across half-b do (funcall b 'lookup k))
        (row "hash table: union of n/2 and n/2, per item in" (timing (n) (setf *sink* (table-union ta tb))))
        (row "set: set-union of n/2 and n/2, per item in" (timing (n) (setf *sink* (set-union a b))))
        (row "set: set-intersection, per item in" (timing (n) (setf *sink* (set-intersection a b))))
        (row "set: set-minus, per item in" (timing (n) (setf *sink* (set-minus a b))))
        (row "set: subset-p, per item in" (timing (n) (setf *sink* (subset-p a b)))))
      (row "set: copy-set, per item" (timing (n) (setf *sink* (copy-set set))))
      (let ((doomed (subseq sorted (floor n 3) (+ (floor n 3) (floor n 10)))))
        (row "hash table: remhash of a tenth, per key" (timing ((length doomed)) (table-remove table doomed)))
        (row "set: delete-within a tenth, per item"
             (timing ((length doomed)) (setf *sink* (delete-within set (aref doomed 0)
                                                                   (aref doomed (1- (length doomed))))))))
      (row "set: delete-max, per item" (timing ((floor n 10)) (delete-maxima set (floor n 10)))))
    (nreverse rows)))

(let ((runs (loop repeat *runs* collect (progn (si:gc t) (run-once)))))
  (format t "~&~D random fixnums, medians of ~D runs in one process~%" *n* *runs*)
  (format t "~48A ~10A ~10A ~10A~%" "operation" "ns/op" "/ hash" "/ rb tree")
  (dolist (name (mapcar #'car (first runs)))
    (let* ((ns (median (mapcar (lambda (run) (cdr (assoc name run :test #'string=))) runs)))
           (hash (median (mapcar (lambda (run) (cdr (assoc "hash table: lookup" run :test #'string=))) runs)))
           (tree (median (mapcar (lambda (run) (cdr (assoc "red-black tree: lookup" run :test #'string=))) runs))))
      (format t "~48A ~10,1F ~10,2F ~10,2F~%" name ns (/ ns hash) (/ ns tree)))))
(ext:quit 0)
