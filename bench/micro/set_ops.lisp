;;;; Times the set objects' operations from Lisp against an EQUAL hash table and a left-leaning
;;;; red-black tree in compiled Lisp (red_black.lisp) on the same keys. bench/harness/micro.py
;;;; loads this after the module and calls RUN-MICRO; each line it prints starting with
;;;; "result" is one measurement, tab-separated.
;;;;
;;;; The loops are compiled (see COMPILE-LOOPS) so that what a loop adds to each operation is
;;;; small and the same for the set and the hash table; the "loop only" row measures it.

(in-package "COMMON-LISP-USER")

;;; Every loop runs over a simple vector of keys and returns two values: the internal time
;;; units it took and the number of operations done. It gives up once LIMIT units have
;;; passed, checking the clock every 1024 operations so that the check costs next to nothing.

(defmacro budgeted-loop ((index count limit) &body body)
  (let ((start (gensym "START")))
    `(let ((,start (get-internal-real-time)))
       (declare (type fixnum ,start))
       (dotimes (,index ,count (values (- (get-internal-real-time) ,start) ,count))
         (declare (type fixnum ,index))
         (when (and (zerop (logand ,index 1023))
                    (> (- (get-internal-real-time) ,start) ,limit))
           (return (values (- (get-internal-real-time) ,start) ,index)))
         ,@body))))

;;; Results a loop counts, kept global so that the compiler cannot drop the operation.
(defvar *hits* 0)

(defun loop-only (keys limit)
  (let ((hits 0))
    (declare (type fixnum hits))
    (multiple-value-prog1
        (budgeted-loop (i (length keys) limit)
          (when (svref keys i) (incf hits)))
      (setf *hits* hits))))

(defun set-insert (set keys limit)
  (budgeted-loop (i (length keys) limit)
    (funcall set 'insert (svref keys i))))

(defun set-lookup (set keys limit)
  (let ((hits 0))
    (declare (type fixnum hits))
    (multiple-value-prog1
        (budgeted-loop (i (length keys) limit)
          (when (funcall set 'lookup (svref keys i)) (incf hits)))
      (setf *hits* hits))))

(defun set-delete (set keys limit)
  (let ((hits 0))
    (declare (type fixnum hits))
    (multiple-value-prog1
        (budgeted-loop (i (length keys) limit)
          (when (funcall set 'delete (svref keys i)) (incf hits)))
      (setf *hits* hits))))

;;; The minima go into OUT so that their order can be checked once the clock has stopped.
(defun set-delete-min (set out limit)
  (budgeted-loop (i (length out) limit)
    (setf (svref out i) (funcall set 'delete-min))))

(defun table-insert (table keys limit)
  (budgeted-loop (i (length keys) limit)
    (setf (gethash (svref keys i) table) t)))

(defun table-lookup (table keys limit)
  (let ((hits 0))
    (declare (type fixnum hits))
    (multiple-value-prog1
        (budgeted-loop (i (length keys) limit)
          (when (gethash (svref keys i) table) (incf hits)))
      (setf *hits* hits))))

(defun table-delete (table keys limit)
  (let ((hits 0))
    (declare (type fixnum hits))
    (multiple-value-prog1
        (budgeted-loop (i (length keys) limit)
          (when (remhash (svref keys i) table) (incf hits)))
      (setf *hits* hits))))

(defun tree-insert (insert tree keys limit)
  (declare (type function insert))
  (budgeted-loop (i (length keys) limit)
    (funcall insert tree (svref keys i))))

(defun tree-lookup (lookup tree keys limit)
  (declare (type function lookup))
  (let ((hits 0))
    (declare (type fixnum hits))
    (multiple-value-prog1
        (budgeted-loop (i (length keys) limit)
          (when (funcall lookup tree (svref keys i)) (incf hits)))
      (setf *hits* hits))))

(defun tree-delete (delete tree keys limit)
  (declare (type function delete))
  (let ((hits 0))
    (declare (type fixnum hits))
    (multiple-value-prog1
        (budgeted-loop (i (length keys) limit)
          (when (funcall delete tree (svref keys i)) (incf hits)))
      (setf *hits* hits))))

(defun tree-delete-min (delete-min tree out limit)
  (declare (type function delete-min))
  (budgeted-loop (i (length out) limit)
    (setf (svref out i) (funcall delete-min tree))))

(defun compile-loops (directory)
  (let ((*compile-verbose* nil)
        (*compile-print* nil))
    (dolist (name '(loop-only set-insert set-lookup set-delete set-delete-min
                    table-insert table-lookup table-delete
                    tree-insert tree-lookup tree-delete tree-delete-min))
      (compile name))
    (load (compile-file (merge-pathnames "red_black.lisp" *set-ops-file*)
                        :output-file (merge-pathnames "red_black.fas" directory))
          :verbose nil)))

(defvar *set-ops-file* *load-truename*)

;;; Reporting.

(defun report (keys operation subject count units done &optional (bytes 0))
  (format t "result~C~A~C~A~C~A~C~D~C~D~C~D~C~D~%"
          #\Tab keys #\Tab operation #\Tab subject #\Tab count #\Tab units #\Tab done
          #\Tab bytes)
  (finish-output))

;;; The runtime's count of bytes allocated so far (the collector's statistics are switched on
;;; by RUN-MICRO).
(defun bytes-consed ()
  (values (si::gc-stats t)))

;;; Runs FORM, a loop returning units and operations done, and reports it with the bytes it
;;; allocated.
(defmacro timed ((keys operation subject count) form)
  (let ((before (gensym "BEFORE")) (units (gensym "UNITS")) (done (gensym "DONE")))
    `(let ((,before (bytes-consed)))
       (multiple-value-bind (,units ,done) ,form
         (report ,keys ,operation ,subject ,count ,units ,done (- (bytes-consed) ,before))
         (values ,units ,done)))))

(defun check (ok what)
  (unless ok
    (format t "error~C~A~%" #\Tab what)
    (finish-output)
    (ext:quit 1)))

;;; Keys.

(defun read-keys (path parse)
  (with-open-file (in path :external-format :latin-1)
    (coerce (loop for line = (read-line in nil nil)
                  while line
                  collect (funcall parse line))
            'simple-vector)))

(defun ascending-integers (count)
  (let ((keys (make-array count)))
    (dotimes (i count keys)
      (setf (svref keys i) i))))

(defun ascending-strings (keys)
  (sort (copy-seq keys) #'string<))

(defun in-order (minima less)
  (loop for i from 1 below (length minima)
        always (funcall less (svref minima (1- i)) (svref minima i))))

;;; One kind of keys: the set's operations, then the hash table's. PROBES holds the same keys
;;; in another order, for lookup and delete; it is NIL for keys whose deletes are not timed.
;;; The hash table's peer of delete-min is remhash of the known minimum, the keys in ascending
;;; order (ASCENDING).

(defun measure-tree (label keys probes ascending less tree-functions limit)
  "The red-black tree's rows for these keys; TREE-FUNCTIONS are its insert, lookup, delete
and delete-min."
  (destructuring-bind (insert lookup delete delete-min) (mapcar #'fdefinition tree-functions)
    (let ((count (length keys))
          (tree (make-red-black-tree))
          (lookups (or probes keys)))
      (multiple-value-bind (units done)
          (timed (label "insert" "rbtree" count) (tree-insert insert tree keys limit))
        (declare (ignore units))
        (when (< done count) (return-from measure-tree)))
      (check (= (length (red-black-check tree less)) count)
             (format nil "~A: red-black tree after insert" label))
      (timed (label "lookup" "rbtree" count) (tree-lookup lookup tree lookups limit))
      (let ((minima (make-array count)))
        (multiple-value-bind (units done)
            (timed (label "delete-min" "rbtree" count)
                   (tree-delete-min delete-min tree minima limit))
          (declare (ignore units))
          (check (or (< done count) (in-order minima less))
                 (format nil "~A: red-black delete-min out of order" label))))
      (when probes
        (setf tree (make-red-black-tree))
        (tree-insert insert tree keys most-positive-fixnum)
        ;; A delete loop cut short by the budget leaves the rest of the tree behind.
        (multiple-value-bind (units done)
            (timed (label "delete" "rbtree" count) (tree-delete delete tree probes limit))
          (declare (ignore units))
          (check (or (< done count) (red-black-empty-p tree))
                 (format nil "~A: red-black tree after delete" label)))))))

(defun measure-keys (label keys probes ascending less limit)
  (let ((count (length keys))
        (set (tree01))
        (lookups (or probes keys)))
    (timed (label "loop only" "loop" count) (loop-only keys limit))
    (multiple-value-bind (units done) (timed (label "insert" "set" count) (set-insert set keys limit))
      (declare (ignore units))
      (when (< done count)
        ;; Without the whole set there is nothing meaningful left to time for these keys.
        (return-from measure-keys))
      (check (= (funcall set 'count) count) (format nil "~A: count after insert" label)))
    (multiple-value-bind (units done)
        (timed (label "lookup" "set" count) (set-lookup set lookups limit))
      (declare (ignore units))
      (check (or (< done count) (= *hits* count)) (format nil "~A: lookups missed" label)))
    (let ((minima (make-array count)))
      (multiple-value-bind (units done)
          (timed (label "delete-min" "set" count) (set-delete-min set minima limit))
        (declare (ignore units))
        (check (or (< done count) (in-order minima less))
               (format nil "~A: delete-min out of order" label))))
    (when probes
      (funcall set 'clear)
      (set-insert set keys most-positive-fixnum)
      (multiple-value-bind (units done)
          (timed (label "delete" "set" count) (set-delete set probes limit))
        (declare (ignore units))
        (check (or (< done count) (= *hits* count)) (format nil "~A: deletes missed" label))))
    (let ((table (make-hash-table :test 'equal)))
      (timed (label "insert" "hash" count) (table-insert table keys limit))
      (timed (label "lookup" "hash" count) (table-lookup table lookups limit))
      (when probes
        (timed (label "delete" "hash" count) (table-delete table probes limit))
        (clrhash table)
        (table-insert table keys most-positive-fixnum))
      (timed (label "delete-min" "hash" count) (table-delete table ascending limit)))))

(defun run-micro (&key strings integers probes budget-seconds ascending-count (runs 1)
                    work-directory)
  (compile-loops (or work-directory #p"/tmp/"))
  (si::gc-stats t)
  (format t "units~C~D~%" #\Tab internal-time-units-per-second)
  (let ((limit (round (* budget-seconds internal-time-units-per-second)))
        (order (read-keys probes #'parse-integer)))
    (flet ((probe-order (keys)
             (map 'simple-vector (lambda (i) (svref keys i)) order)))
      (let* ((strings (read-keys strings #'identity))
             (integers (read-keys integers #'parse-integer))
             (sorted-strings (ascending-strings strings))
             (sorted-integers (sort (copy-seq integers) #'<))
             ;; The same values as the integers, as doubles: what the real keys cost beside
             ;; fixnums.
             (doubles (map 'simple-vector (lambda (i) (float i 1d0)) integers))
             (sorted-doubles (sort (copy-seq doubles) #'<))
             (fixnum-tree '(rb-fixnum-insert rb-fixnum-lookup rb-fixnum-delete rb-delete-min))
             (double-tree '(rb-double-insert rb-double-lookup rb-double-delete rb-delete-min))
             (string-tree '(rb-string-insert rb-string-lookup rb-string-delete rb-delete-min))
             (ascending (ascending-integers ascending-count)))
        ;; Runs are interleaved, so that a change in the machine's speed touches every row.
        (dotimes (run runs)
          (loop for (label keys probes sorted less tree)
                  in (list (list "random strings" strings (probe-order strings) sorted-strings
                                 #'string< string-tree)
                           (list "random integers" integers (probe-order integers)
                                 sorted-integers #'< fixnum-tree)
                           (list "random doubles" doubles (probe-order doubles) sorted-doubles
                                 #'< double-tree)
                           (list "ascending integers" ascending nil ascending #'< fixnum-tree)
                           (list "ascending strings" sorted-strings nil sorted-strings
                                 #'string< string-tree))
                do (measure-keys label keys probes sorted less limit)
                   (measure-tree label keys probes sorted less tree limit)))))))
