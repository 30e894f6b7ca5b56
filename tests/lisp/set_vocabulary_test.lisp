;;;; The ordered-set vocabulary of TREE01-EXT beyond reading in order (neighbours, ranks,
;;;; cursors, do-items, deletions, set algebra, new sets): the examples of docs/lisp.md, every
;;;; function against a sorted model over each key kind the index serves and over the plain
;;;; walk, the trees the changing functions leave against the messages they stand for, the
;;;; comparisons they make, sets changed under a read, interrupts, source locations, and
;;;; loading the module and the library again.
(load (merge-pathnames "harness.lisp" *load-truename*) :verbose nil)

(defparameter +ext-fas+ (or (ext:getenv "TREE01_EXT_FAS") (error "TREE01_EXT_FAS is not set")))
(load-module)
(load +ext-fas+ :verbose nil)
(use-package "TREE01-EXT")

(deftest the-examples-of-the-documentation-hold ()
  (check-documented-examples "<!-- examples of the ordered-set vocabulary -->"))

;;; Key kinds: what the index serves (fixnums, doubles, mixed reals, strings) and what makes
;;; the sets walk (comparisons redefined to the same order, so the index steps aside).

(defun random-key (kind range)
  (let ((n (random range)))
    (ecase kind
      (:fixnum n)
      (:double (float n 1d0))
      (:real (case (random 4) (0 n) (1 (+ n 1/2)) (2 (float n 1f0)) (t (+ n (expt 10 20)))))
      (:string (format nil "k~6,'0D" n)))))

(defun key< (a b)
  (let ((a (pull-data a)) (b (pull-data b)))
    (if (stringp a) (string< a b) (< a b))))
(defun key= (a b)
  (let ((a (pull-data a)) (b (pull-data b)))
    (if (stringp a) (string= a b) (= a b))))

(defun set-of (items) (let ((set (tree01))) (dolist (item items set) (funcall set 'insert item))))

(defun distinct-keys (kind count range)
  "COUNT random keys of KIND, each key once (1 and 1.0 are one key)."
  (let ((seen (make-hash-table :test #'equal)))
    (loop repeat count
          for key = (random-key kind range)
          for canonical = (if (realp key) (rational key) key)
          unless (gethash canonical seen)
            do (setf (gethash canonical seen) t)
            and collect key)))

(defmacro walking ((walk) &body body)
  "Runs BODY with < and STRING< redefined to themselves when WALK is true: every read and
every message then walks the tree."
  (let ((thunk (gensym)))
    `(flet ((,thunk () ,@body))
       (if ,walk
           (let ((less (fdefinition '<)) (string-less (fdefinition 'string<)))
             (with-redefined-function (< (lambda (&rest args) (apply less args)))
               (with-redefined-function (string< (lambda (&rest args) (apply string-less args)))
                 (,thunk))))
           (,thunk)))))

(defun all-values (form-thunk) (multiple-value-list (funcall form-thunk)))

(defun cursor-items (cursor steps &optional (step #'cursor-next))
  (loop repeat steps
        for (item found) = (multiple-value-list (funcall step cursor))
        while found collect item))

(defun check-reads (set model probes)
  (let ((n (length model)))
    (check-values (min-item set) (first model) (and model t))
    (dolist (rank (list 0 1 (floor n 2) (max 0 (1- n)) n (+ n 5)))
      (let ((want (nth rank model)))
        (check-values (item-at-rank set rank) want (< rank n))))
    (dolist (probe probes)
      (let* ((above (find-if (lambda (item) (key< probe item)) model))
             (below (find-if (lambda (item) (key< item probe)) model :from-end t))
             (rank (count-if (lambda (item) (key< item probe)) model))
             (stored (and (find-if (lambda (item) (key= item probe)) model) t))
             (ascending (member-if-not (lambda (item) (key< item probe)) model))
             (reversed (reverse model))
             (descending (member-if-not (lambda (item) (key< probe item)) reversed)))
        (check-values (higher-item set probe) above (and above t))
        (check-values (lower-item set probe) below (and below t))
        (check-values (rank-of set probe) rank stored)
        ;; Cursors from the probe both ways, stopped after a few steps, stepped back and
        ;; resumed; and bounded at the probe from either end.
        (let* ((cursor (make-cursor set :from probe))
               (first-steps (cursor-items cursor 3))
               (back (min 2 (length first-steps))))
          (check first-steps (subseq ascending 0 (min 3 (length ascending))))
          (check (cursor-items cursor back #'cursor-previous) (reverse (last first-steps back)))
          (check (append (subseq first-steps 0 (- (length first-steps) back))
                         (cursor-items cursor (1+ n)))
                 ascending))
        (check (cursor-items (make-cursor set :from probe :descending t) (1+ n)) descending)
        (check (cursor-items (make-cursor set :below probe) (1+ n))
               (ldiff model ascending))
        (check (cursor-items (make-cursor set :descending t :above probe) (1+ n))
               (ldiff reversed descending))
        (let ((seen '()))
          (do-items (item set :from probe :descending t) (push item seen))
          (check (nreverse seen) descending))))
    (check (cursor-items (make-cursor set) (1+ n)) model)
    (check (cursor-items (make-cursor set :descending t) (1+ n)) (reverse model))
    (let ((cursor (make-cursor set)))
      (check-values (cursor-previous cursor) nil nil)
      (when model
        (check-values (cursor-next cursor) (first model) t)
        (check-values (cursor-previous cursor) (first model) t)
        (check-values (cursor-previous cursor) nil nil)))))

(deftest every-read-agrees-with-a-sorted-model ()
  (let ((*random-state* (make-random-state 28)))
    (dolist (kind '(:fixnum :double :real :string))
      (dolist (walk '(nil t))
        (dolist (size '(0 1 2 5 40 300))
          (dolist (order '(:random :ascending))
            (let* ((keys (distinct-keys kind size 1000))
                   (keys (if (eq order :ascending) (sort keys #'key<) keys))
                   (items (mapcar (lambda (k) (if (zerop (random 4)) (list k :payload) k)) keys))
                   (set (set-of items))
                   (model (sort (copy-list items) #'key<)))
              ;; Lookups let a set old enough build its index.
              (dolist (k keys) (funcall set 'lookup k))
              (walking (walk)
                (check-reads set model
                             (append (mapcar #'pull-data (subseq model 0 (min 2 (length model))))
                                     (last (mapcar #'pull-data model))
                                     (loop repeat 5 collect (random-key kind 1100))))))))))))

(deftest ranks-hold-over-deep-indexes ()
  ;; Enough items for several inner levels of the index, and changes in between.
  (let* ((*random-state* (make-random-state 3))
         (keys (distinct-keys :fixnum 6000 100000))
         (set (set-of keys)))
    (dolist (k keys) (funcall set 'lookup k))
    (dolist (k (subseq keys 0 2000)) (funcall set 'delete k))
    (let ((model (sort (copy-list (subseq keys 2000)) #'<)))
      (loop for rank from 0 below (length model) by 97
            do (check-values (item-at-rank set rank) (nth rank model) t)
               (check-values (rank-of set (nth rank model)) rank t)
               (check-values (rank-of set (+ (nth rank model) 1/2)) (1+ rank) nil)))))

;;; The shape of a set's tree, read off the comparisons each lookup makes: two sets whose
;;; lookups compare with the same stored keys in the same order have the same tree.

(defun logged-comparisons (thunk)
  "The calls of <, =, STRING< and STRING= THUNK makes, in order, with their arguments."
  (let ((log '())
        (less (fdefinition '<)) (same (fdefinition '=))
        (string-less (fdefinition 'string<)) (string-same (fdefinition 'string=)))
    (flet ((logging (name function)
             (lambda (&rest args) (push (cons name args) log) (apply function args))))
      (with-redefined-function (< (logging '< less))
        (with-redefined-function (= (logging '= same))
          (with-redefined-function (string< (logging 'string< string-less))
            (with-redefined-function (string= (logging 'string= string-same))
              (funcall thunk))))))
    (reverse log)))

(defun tree-shape (set)
  (mapcar (lambda (item) (logged-comparisons (lambda () (funcall set 'lookup item))))
          (items set)))

(defun middle-first (items)
  "ITEMS in the order that builds the balanced tree: the middle one (of two, the later), then
each half the same way."
  (let ((vector (coerce items 'vector)) (order '()))
    (labels ((walk (low high)
               (when (< low high)
                 (let ((mid (+ low (floor (- high low) 2))))
                   (push (aref vector mid) order)
                   (walk low mid)
                   (walk (1+ mid) high)))))
      (walk 0 (length vector)))
    (nreverse order)))

(defun same-set-p (a b)
  (and (equal (items a) (items b)) (eql (funcall a 'count) (funcall b 'count))
       (equal (tree-shape a) (tree-shape b))))

(deftest new-sets-have-the-middle-first-tree ()
  (let ((*random-state* (make-random-state 5)))
    (dolist (kind '(:fixnum :real :string))
      (dolist (walk '(nil t))
        (dolist (size '(0 1 2 3 10 100))
          (let* ((a (set-of (distinct-keys kind size 300)))
                 (b (set-of (distinct-keys kind (floor size 2) 300))))
            (walking (walk)
              (loop for (made . want)
                      in (list (cons (copy-set a) (items a))
                               (cons (set-from-sorted (items a)) (items a))
                               (cons (set-from-sorted (coerce (items a) 'vector)) (items a))
                               (cons (set-union a b)
                                     (sort (append (items a)
                                                   (set-difference (items b) (items a) :test #'key=))
                                           #'key<))
                               (cons (set-intersection a b)
                                     (remove-if-not (lambda (x) (member x (items b) :test #'key=))
                                                    (items a)))
                               (cons (set-minus a b)
                                     (sort (set-difference (items a) (items b) :test #'key=)
                                           #'key<)))
                    do (check (items made) want)
                       (check (same-set-p made (set-of (middle-first want))) t)))
            (check (subset-p (set-intersection a b) a) t)
            (check (subset-p (set-intersection a b) b) t)
            (check (subset-p a (set-union a b)) t)
            (check (subset-p a b) (every (lambda (x) (member x (items b) :test #'key=)) (items a)))
            (check (set-equal-p a (copy-set a)) t)
            (check (set-equal-p a b) (and (subset-p a b) (subset-p b a)))))))
    ;; Unsorted or repeated items are inserted, middle first, as they come.
    (dolist (items '((3 1 2) (1 1 2) (5 4 3 2 1) ("b" "a" "b")))
      (check (same-set-p (set-from-sorted items) (set-of (middle-first items))) t))
    ;; Sets of different key kinds: the comparisons' own error.
    (check-signals type-error (set-union (set-of '(1 2)) (set-of '("a" "b"))))))

(deftest algebra-keeps-the-first-sets-items ()
  (let ((a (set-of '((1 :a) (2 :a) (3 :a)))) (b (set-of '((2 :b) (3 :b) (4 :b)))))
    (check (items (set-union a b)) '((1 :a) (2 :a) (3 :a) (4 :b)))
    (check (items (set-intersection a b)) '((2 :a) (3 :a)))
    (check (items (set-minus b a)) '((4 :b)))))

(deftest changes-leave-the-tree-of-their-messages ()
  (let ((*random-state* (make-random-state 9)))
    (dolist (kind '(:fixnum :string))
      (dolist (walk '(nil t))
        (dolist (size '(0 1 7 60 400))
          (let* ((keys (distinct-keys kind size 1000))
                 (mine (set-of keys)) (theirs (set-of keys)))
            (dolist (k keys) (funcall mine 'lookup k) (funcall theirs 'lookup k))
            (walking (walk)
              ;; delete-within: the read items-within makes, then each item deleted in
              ;; ascending order; the same calls, the same tree. Logging the calls makes both
              ;; walk, so a second round, unlogged, lets the index answer where it may.
              (dolist (logged '(t nil))
                (destructuring-bind (low high) (sort (list (random-key kind 1100) (random-key kind 1100))
                                                     #'key<)
                  (loop for (lx ux) in '((nil nil) (t nil) (nil t))
                        do (let* ((doomed (items-within theirs low high
                                                        :lower-exclusive lx :upper-exclusive ux))
                                  (ours (lambda ()
                                          (check (delete-within mine low high :lower-exclusive lx
                                                                              :upper-exclusive ux)
                                                 (length doomed))))
                                  (messages (lambda ()
                                              (items-within theirs low high :lower-exclusive lx
                                                                           :upper-exclusive ux)
                                              (dolist (item doomed) (funcall theirs 'delete item)))))
                             (if logged
                                 (check (logged-comparisons ours) (logged-comparisons messages))
                                 (progn (funcall ours) (funcall messages))))))
                (check (same-set-p mine theirs) t)
                ;; delete-max: delete of the maximum.
                (dotimes (i 3)
                  (let* ((maximum (max-item theirs))
                         (ours (lambda () (check-values (delete-max mine) maximum (and maximum t))))
                         (messages (lambda () (when maximum (funcall theirs 'delete maximum)))))
                    (if logged
                        (check (logged-comparisons ours) (logged-comparisons messages))
                        (progn (funcall ours) (funcall messages)))))
                (check (same-set-p mine theirs) t)))))))))

(deftest reads-compare-as-a-lookup-does ()
  (let ((set (set-of '(50 20 80 10 30 70 90 25 35 75))))
    (dolist (key '(50 10 35 75 90 55 5 95))
      (let ((lookup (logged-comparisons (lambda () (funcall set 'lookup key)))))
        (check (logged-comparisons (lambda () (higher-item set key))) lookup)
        (check (logged-comparisons (lambda () (lower-item set key))) lookup)
        (check (logged-comparisons (lambda () (rank-of set key))) lookup)
        (check (logged-comparisons (lambda () (make-cursor set :from key))) lookup)))
    (dolist (read (list (lambda () (min-item set)) (lambda () (item-at-rank set 4))
                        (lambda () (cursor-items (make-cursor set :descending t) 20))))
      (check (logged-comparisons read) '()))
    ;; a bounded cursor compares its bound with each item it meets
    (check (logged-comparisons (lambda () (cursor-items (make-cursor set :below 30) 20)))
           (loop for k in '(10 20 25 30) collect (list '= 30 k)
                 unless (= k 30) collect (list '< 30 k)))))

(deftest a-set-changed-under-a-read-signals ()
  (check (subtypep 'set-changed-error 'simple-error) t)
  (let* ((set (set-of '(5 3 8 1 4)))
         (cursor (make-cursor set)))
    (check-values (cursor-next cursor) 1 t)
    (funcall set 'lookup 4)                ; reading is no change
    (check-values (cursor-next cursor) 3 t)
    (funcall set 'insert 6)
    (check-signals set-changed-error (cursor-next cursor))
    (check-signals set-changed-error (cursor-previous cursor))
    (check (handler-case (progn (do-items (item set) (funcall set 'delete item)) :none)
             (set-changed-error (c) (first (simple-condition-format-arguments c))))
           set)
    (check (length (items set)) (funcall set 'count)))
  ;; a comparison that changes a set in the middle of algebra
  (let* ((a (set-of '(5 3 8 1 4))) (b (set-of '(2 4 6)))
         (less (fdefinition '<)) (changed nil))
    (with-redefined-function (< (lambda (x y)
                                  (unless changed (setf changed t) (funcall b 'delete 6))
                                  (funcall less x y)))
      (check-signals set-changed-error (set-union a b)))
    (check (items b) '(2 4))))

(deftest arguments-are-checked ()
  (let ((set (set-of '(1 2 3))))
    (loop for call in (list (lambda (x) (higher-item x 1)) (lambda (x) (lower-item x 1))
                            (lambda (x) (min-item x)) (lambda (x) (item-at-rank x 0))
                            (lambda (x) (rank-of x 1)) (lambda (x) (make-cursor x))
                            (lambda (x) (delete-max x)) (lambda (x) (delete-within x 1 2))
                            (lambda (x) (set-union x set)) (lambda (x) (set-minus set x))
                            (lambda (x) (subset-p x set)) (lambda (x) (set-equal-p set x))
                            (lambda (x) (copy-set x)) (lambda (x) (cursor-next x)))
          do (dolist (not-a-set (list 3 #'car (lambda (m) m)))
               (check-signals type-error (funcall call not-a-set))))
    (check-signals type-error (item-at-rank set -1))
    (check-signals type-error (item-at-rank set 1.5))
    (check-values (item-at-rank set (expt 2 80)) nil nil)
    (check-signals type-error (set-from-sorted 3))
    (check-signals type-error (set-from-sorted '(1 2 . 3)))
    (check-signals error (make-cursor set :below 2 :descending t))
    (check-signals error (make-cursor set :above 2))
    (check-signals program-error (make-cursor set :other 1))
    (check-signals error (macroexpand '(do-items (3 set) nil)))
    (check (cursor-p (make-cursor set)) t)
    (check (mapcar #'cursor-p (list set 3 nil)) '(nil nil nil))))

(deftest every-function-has-documentation-and-a-source-location ()
  (do-external-symbols (symbol "TREE01-EXT")
    (when (fboundp symbol)
      (check (and (documentation symbol 'function) t) t)
      (let ((function (or (macro-function symbol) (fdefinition symbol))))
        (multiple-value-bind (file position) (ext:compiled-function-file function)
          (check (and file (probe-file file) t) t)
          (when (and file (probe-file file))
            (let ((marker (format nil "/* ~(~A~) */" symbol)))
              (check (text-at file position (length marker)) marker))))))))

;;; Interrupts: a worker runs delete-within and algebra while another thread throws it out at
;;; random moments; the sets stay whole.

(defvar *in-work* nil)

(deftest interrupts-leave-every-set-whole ()
  (let* ((*random-state* (make-random-state 17))
         (keys (distinct-keys :fixnum 20000 1000000))
         (other (set-of (distinct-keys :fixnum 20000 1000000))))
    (dolist (walk '(nil t))
      (let ((set (set-of keys)) (cut 0) (known (make-hash-table)))
        (dolist (k keys) (setf (gethash k known) t))
        (dolist (k keys) (funcall set 'lookup k))
        (walking (walk)
          (dotimes (round 20)
            (let ((worker (mp:process-run-function
                           "interrupted"
                           (lambda ()
                             (catch 'cut-short
                               (let ((*in-work* t))
                                 (loop (set-union set other)
                                       (set-minus other set)
                                       (let ((low (random 1000000)))
                                         (delete-within set low (+ low 20000)))
                                       (dolist (k (subseq keys (random 100) 200))
                                         (funcall set 'insert k)))))))))
              (sleep (random 0.02))
              ;; Until it lands inside the work.
              (loop while (mp:process-active-p worker)
                    do (ignore-errors
                        (mp:interrupt-process worker
                                              (lambda () (when *in-work* (throw 'cut-short nil)))))
                       (sleep 0.002))
              (mp:process-join worker)
              (incf cut)
              (let ((listed (items set)))
                (check (length listed) (funcall set 'count))
                (check (every #'< listed (rest listed)) t)
                (check (every (lambda (k) (gethash k known)) listed) t))))
          (check cut 20))))))

;;; Loading again: sets made before are still read.

(deftest sets-made-before-loading-again-are-read ()
  (let ((before (set-of '(3 1 2))))
    (load-module)
    (let ((after (set-of '(5 4))))
      (check (list (set-p before) (set-p after)) '(t t))
      (check (items (set-union before after)) '(1 2 3 4 5))
      (load +ext-fas+ :verbose nil)
      (check (list (set-p before) (set-p after)) '(t t))
      (check-values (higher-item before 1) 2 t)
      (check (items (set-union after before)) '(1 2 3 4 5))
      (check (set-p (copy-set before)) t))))

(run-tests)
