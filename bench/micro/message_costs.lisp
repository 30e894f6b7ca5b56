;;;; Insert, lookup and delete of N random fixnums through a set's messages beside an EQUAL
;;;; hash table, in one process: nanoseconds per operation (medians of RUNS runs) and the
;;;; set's ratio to the table. Run against two builds of the module, in turn, to see what a
;;;; change to the key index costs each message:
;;;;   TREE01_FAS=build/tree01.fas N=1000000 RUNS=3 ecl --norc --shell bench/micro/message_costs.lisp

(in-package "COMMON-LISP-USER")

(defparameter *n* (parse-integer (or (ext:getenv "N") "1000000")))
(defparameter *runs* (parse-integer (or (ext:getenv "RUNS") "3")))
(let ((*standard-input* (make-string-input-stream "")))
  (load (ext:getenv "TREE01_FAS") :verbose nil))

(defvar *sink* nil)

(defmacro timing (&body body)
  `(let ((start (get-internal-real-time)))
     ,@body
     (/ (* 1d9 (/ (- (get-internal-real-time) start) internal-time-units-per-second)) *n*)))

(defun set-inserts (set keys) (loop for k across keys do (funcall set 'insert k)))
(defun set-lookups (set keys) (loop for k across keys do (setf *sink* (funcall set 'lookup k))))
(defun set-deletes (set keys) (loop for k across keys do (funcall set 'delete k)))
(defun table-inserts (table keys) (loop for k across keys do (setf (gethash k table) t)))
(defun table-lookups (table keys) (loop for k across keys do (setf *sink* (gethash k table))))
(defun table-deletes (table keys) (loop for k across keys do (remhash k table)))
(dolist (name '(set-inserts set-lookups set-deletes table-inserts table-lookups table-deletes))
  (compile name))

(defun run-once ()
  (let* ((keys (let ((seen (make-hash-table)) (keys '()))
                 (loop while (< (hash-table-count seen) *n*)
                       do (let ((k (random (* 4 *n*))))
                            (unless (gethash k seen) (setf (gethash k seen) t) (push k keys))))
                 (coerce keys 'simple-vector)))
         (set (tree01)) (table (make-hash-table :test #'equal)))
    (list (timing (set-inserts set keys)) (timing (set-lookups set keys)) (timing (set-deletes set keys))
          (timing (table-inserts table keys)) (timing (table-lookups table keys))
          (timing (table-deletes table keys)))))

(let* ((runs (loop repeat *runs* collect (progn (si:gc t) (run-once))))
       (medians (apply #'mapcar (lambda (&rest xs) (nth (floor (length xs) 2) (sort xs #'<))) runs)))
  (format t "~&~A: ~D random fixnums, medians of ~D~%" (ext:getenv "TREE01_FAS") *n* *runs*)
  (loop for name in '("insert" "lookup" "delete")
        for set in medians
        for table in (nthcdr 3 medians)
        do (format t "~8A set ~7,1F ns  table ~7,1F ns  ratio ~5,2F~%" name set table (/ set table))))
(ext:quit 0)
